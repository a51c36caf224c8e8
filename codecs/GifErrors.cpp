#include "codecs/GifErrors.h"

#include <gif_lib.h>

namespace kestrune {

std::string GifErrorText(int Code) {
  const char* text = GifErrorString(Code);
  return text ? text : "error " + std::to_string(Code);
}

}  // namespace kestrune
