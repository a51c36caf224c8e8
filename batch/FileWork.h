#pragma once

#include <cstdint>
#include <string>

#include "imageio/ImageSaver.h"
#include "imaging/ImageTypes.h"
#include "platform/Bitmap.h"

namespace kestrune {

class TSettings;

// What a file's steps show and ask while they work: the window thread shows and polls at
// once; a worker that runs ahead records it for the window to go through in list order.
class IStepTrace {
 public:
  virtual ~IStepTrace() = default;
  // The dialog's situation text, before the step's routine runs.
  virtual void Situation(const std::string& Text) = 0;
  // The abort poll after a step; false stops the file.
  virtual bool Poll() = 0;
  // The trim rectangle was rejected; the file stops.
  virtual void TrimRejected() = 0;
};

// One file's own data as its steps see it.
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
// platform decoder gave for the log, which LogDecodeReason writes before the failure.
void DecodeFile(TFileWork& Work, std::string& Reason);
void LogDecodeReason(const std::string& Reason);
// EXIF auto-rotation, whitening, trim, mirror and rotation; false when the file stops.
bool RunGeometry(TFileWork& Work);
// Info's size (the picture's after the geometry steps) and its output size.
void ComputeOutputSize(const TSettings& Settings, TProcInfo& Info, int32_t Width, int32_t Height);
// The steps of FilterOrder; false when the file stops.
bool RunFilterChain(TFileWork& Work);
// The settings that saving reads, with the file's grey flag.
TSaveOptions SaveOptionsOf(const TSettings& Settings, bool Grayscale);
// The indexed-colour extensions: the picture reduced for the extension of Name, and Name
// under the plain extension.
void ReduceForExtension(TBitmap& Bitmap, std::string& Name);
// Name under the plain extension, as ReduceForExtension leaves it.
std::string PlainExtensionName(const std::string& Name);

}  // namespace kestrune
