/*
 * Turns giflib error codes into text, and into the exception that matches each code.
 */
#include "codecs/GifErrors.h"

#include <gif_lib.h>

#include "platform/Errors.h"

namespace kestrune {

std::string GifErrorText(int Code) {
  const char* text = GifErrorString(Code);
  return text ? text : "error " + std::to_string(Code);
}

void ThrowGifFailure(const std::string& Context, int Code) {
  const std::string message = Context + GifErrorText(Code);
  // Out-of-memory codes from the decoder and the encoder alike become EOutOfMemory; every other
  // code becomes EKestruneError.
  if (Code == D_GIF_ERR_NOT_ENOUGH_MEM || Code == E_GIF_ERR_NOT_ENOUGH_MEM) throw EOutOfMemory(message);
  throw EKestruneError(message);
}

}  // namespace kestrune
