#pragma once

#include <cstdint>
#include <string>

#include "imaging/ImageTypes.h"
#include "platform/Bitmap.h"

namespace kestrune {

class TSettings;

// What a file's steps show and ask while they work: the window thread shows and polls at
// once; a worker that runs ahead records it for the window to go through in list order.
// Called on the thread that runs the steps.
class IStepTrace {
 public:
  virtual ~IStepTrace() = default;
  // The dialog's situation text, before the step's routine runs.
  virtual void Situation(const std::string& Text) = 0;
  // The abort poll after a step; false stops the file.
  virtual bool Poll() = 0;
  // The trim rectangle was rejected; the file stops.
  virtual void TrimRejected() = 0;
  // The geometry steps are done and left a picture of Width x Height, whose output size
  // the record now holds; false when the work stops here, to go on at the file's turn.
  [[nodiscard]] virtual bool Sized(int32_t Width, int32_t Height) = 0;
};

// One file's own data as its steps see it, all owned by the thread that runs them.
struct TFileWork {
  const TSettings& Settings;
  IStepTrace& Trace;
  const TProgressProc& Progress;
  TProcInfo& Info;
  TBitmap& Bitmap;
};

// The file's times and size into the record, the EXIF fields and the grey flag cleared.
void ReadFileRecord(TProcInfo& Info);
// Decodes Info.Name; a file that no decoder reads fails, leaving in Reason what the
// decoder gave for the log, which LogDecodeReason writes before the failure.
void DecodeFile(TFileWork& Work, std::string& Reason);
void LogDecodeReason(const std::string& Reason);

// The steps of a decoded picture, wherever they run: the abort poll after the decode, the
// geometry steps, the output size and the steps of FilterOrder. False when the file stops
// (an abort, a rejected trim rectangle, a trace that stops it after the size).
[[nodiscard]] bool RunPictureSteps(TFileWork& Work);

// The parts of RunPictureSteps. EXIF auto-rotation, whitening, trim, mirror and rotation;
// false when the file stops.
[[nodiscard]] bool RunGeometry(TFileWork& Work);
// Info's size (the picture's after the geometry steps) and its output size.
void ComputeOutputSize(const TSettings& Settings, TProcInfo& Info, int32_t Width, int32_t Height);
// The steps of FilterOrder, one character each, with an abort poll after every character;
// false when the file stops.
[[nodiscard]] bool RunFilterChain(TFileWork& Work);

}  // namespace kestrune
