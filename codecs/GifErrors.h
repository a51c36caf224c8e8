#pragma once

#include <string>

namespace kestrune {

// The library's text for an error code it left, or the code itself: it has no text for
// some codes (0 among them) and gives a null pointer for them.
std::string GifErrorText(int Code);

// Context followed by the code's text, as EOutOfMemory when the library ran out of memory
// (so that the work can be done again while less is held), else as EKestruneError.
[[noreturn]] void ThrowGifFailure(const std::string& Context, int Code);

}  // namespace kestrune
