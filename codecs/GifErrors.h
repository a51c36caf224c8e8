#pragma once

#include <string>

namespace kestrune {

// The library's text for an error code it left, or the code itself: it has no text for
// some codes (0 among them) and gives a null pointer for them.
std::string GifErrorText(int Code);

}  // namespace kestrune
