#pragma once

#include <string>

#include "imaging/ImageFilters.h"

namespace kestrune {

struct TRunState;

// The steps of one file, in the order the run calls them. A false result stops the run
// after this file (an abort, or a rejected trim rectangle). Errors raise EKestruneError (or
// pass a library's exception on) and fail the file.

// Fills the file record and decodes the picture; a file that no decoder reads fails.
bool LoadInputFile(TRunState& State);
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

// Shows the situation text and lets pending window messages through.
void ShowSituation(TRunState& State, const std::string& Text);

}  // namespace kestrune
