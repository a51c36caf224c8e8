#pragma once

#include <functional>
#include <string>

#include "imageio/ImageSaver.h"
#include "platform/Bitmap.h"

namespace kestrune {

class TSettings;
struct TRunState;

// Names, reduces and writes the picture (or puts it on the clipboard for the pattern "*"),
// copies the times and adds the HTML item; frees the picture. Window thread.
void WriteOutput(TRunState& State);

// WriteOutput in its parts, for a picture that may have been encoded before it was named.
// StartOutput shows the output situation; NameOutput sets LastOutputName from the pattern;
// PlaceOutput takes the next free name when asked, makes the folder, saves through Save
// (called again for each next free name), copies the times, adds the HTML item and frees
// the picture. Window thread.
using TOutputSaver = std::function<TSaveResult(const std::string& Name, const TSaveOptions& Options)>;
void StartOutput(TRunState& State);
void NameOutput(TRunState& State);
void PlaceOutput(TRunState& State, const TOutputSaver& Save);
// The named picture reduced for its extension and placed.
void WritePicture(TRunState& State);

// What any thread may make of an output ahead of its turn:
// the settings that saving reads, with the file's grey flag (the reduction for the
// extension is ReduceForExtension, imageio/ImageSaver.h).
TSaveOptions SaveOptionsOf(const TSettings& Settings, bool Grayscale);

}  // namespace kestrune
