#pragma once

#include <functional>
#include <string>

#include "imageio/ImageSaver.h"
#include "imaging/ImageFilters.h"

namespace kestrune {

struct TRunState;

// The steps of one file, in the order the run calls them. A false result stops the run
// after this file (an abort, or a rejected trim rectangle). Errors raise EKestruneError (or
// pass a library's exception on) and fail the file.

// Fills the file record and decodes the picture; a file that no decoder reads fails.
// BeginFile then DecodeAndPoll.
bool LoadInputFile(TRunState& State);
// The file record and the dialog for the file at Index.
void BeginFile(TRunState& State);
// Decodes the file that BeginFile began, then polls for an abort.
bool DecodeAndPoll(TRunState& State);
// The steps after BeginFile on the window thread, through the output; false stops the run.
bool FinishFile(TRunState& State);
// EXIF auto-rotation, whitening, trim, mirror and rotation.
bool ApplyGeometry(TRunState& State);
// "Left,Top,Right,Bottom"; any other number of items gives the whole picture, an item that
// does not read as an integer its edge of the picture.
TRect ParseTrimRect(const std::string& Text, int32_t Width, int32_t Height);
// The size after the geometry steps and the output size.
void ComputeOutputSize(TRunState& State);
// The steps of FilterOrder, one character each, with an abort poll after every character.
bool ApplyFilterChain(TRunState& State);
// Names, reduces and writes the picture (or puts it on the clipboard for the pattern "*"),
// copies the times and adds the HTML item; frees the picture.
void WriteOutput(TRunState& State);
// WriteOutput in its parts, for a picture that may have been encoded before it was named.
// StartOutput shows the output situation; NameOutput sets LastOutputName from the pattern;
// PlaceOutput takes the next free name when asked, makes the folder, saves through Save
// (called again for each next free name), copies the times, adds the HTML item and frees
// the picture.
using TOutputSaver = std::function<TSaveResult(const std::string& Name, const TSaveOptions& Options)>;
void StartOutput(TRunState& State);
void NameOutput(TRunState& State);
void PlaceOutput(TRunState& State, const TOutputSaver& Save);
// The named picture reduced for its extension and placed.
void WritePicture(TRunState& State);

// Shows the situation text and lets pending window messages through.
void ShowSituation(TRunState& State, const std::string& Text);

}  // namespace kestrune
