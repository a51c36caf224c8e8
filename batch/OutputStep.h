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
// the settings that saving reads, with the file's grey flag;
TSaveOptions SaveOptionsOf(const TSettings& Settings, bool Grayscale);
// the picture reduced for the indexed-colour extension of Name, and Name under the plain
// extension;
void ReduceForExtension(TBitmap& Bitmap, std::string& Name);
// Name under the plain extension, as ReduceForExtension leaves it.
std::string PlainExtensionName(const std::string& Name);

}  // namespace kestrune
