/*
 * Validates a decoded picture's dimensions and gives the output bitmap a new 32-bit picture of
 * that size.
 */
#include "platform/DecoderSupport.h"

namespace kestrune {

namespace detail {

void PrepareBitmap(int64_t width, int64_t height, TBitmap& out) {
  if (width <= 0 || height <= 0) {
    DecodeFail("The picture size " + std::to_string(width) + " x " + std::to_string(height) + " is invalid");
  }
  CheckPictureSize(width, height);
  // Built apart so that out changes only once the allocation has succeeded.
  TBitmap fresh(static_cast<int>(width), static_cast<int>(height), pf32bit);
  out.TakeOver(fresh);
}

}  // namespace detail

}  // namespace kestrune
