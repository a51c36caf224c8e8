#pragma once

// The JPEG XR decode over the JPEG XR library, and what the helper program that runs it
// (kestrune-jxr) sends to DecodeJxr. The library asserts and reads out of bounds on some
// damaged files, so only that helper and the fuzzer run this code in their own process.

#include <cstdint>

#include "codecs/DecoderSupport.h"

namespace kestrune::detail {

constexpr const char* JxrHelperName = "kestrune-jxr";

// What the helper writes on its standard output before the rows of 4 x Width bytes, top to
// bottom. On failure it writes its message as the last line of its standard error and exits
// with status 1.
struct TJxrPictureSize {
  static constexpr uint32_t Tag = 0x52584A4B;  // "KJXR"
  uint32_t Magic;
  int32_t Width, Height;
};

// Receives the picture in bands of rows as the library decodes them.
class TJxrSink {
 public:
  // Called once, before any row.
  virtual void Start(int width, int height) = 0;
  // Where to put `rows` rows of 4 x width bytes from row `top` on.
  virtual uint8_t* Rows(int top, int rows) = 0;
  // The rows asked for last are written.
  virtual void RowsDone(int top, int rows) = 0;

 protected:
  ~TJxrSink() = default;
};

// Throws EKestruneError for a file that the library refuses.
void DecodeJxrHere(TByteSpan file, TJxrSink& sink);
// The same into a pf32bit picture.
void DecodeJxrHere(TByteSpan file, TBitmap& out);

}  // namespace kestrune::detail
