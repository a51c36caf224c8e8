#pragma once

// The JPEG XR decode over the JPEG XR library, and what the helper program that runs it
// (kestrune-jxr) sends to DecodeJxr. The library asserts and reads out of bounds on some
// damaged files, so only that helper and the fuzzer run this code in their own process.

#include <chrono>
#include <cstdint>

#include "codecs/DecoderSupport.h"

namespace kestrune::detail {

constexpr const char* JxrHelperName = "kestrune-jxr";

// The time a decode may take, as the program's deadline for the helper and as the helper's
// own CPU-time limit: far beyond what the library does on a loaded machine, so that only a
// helper that hangs or is stopped runs out of it. It grows with the file and, once the
// helper has sent the size, with the picture.
constexpr std::chrono::milliseconds JxrBaseTime{10'000};
constexpr int64_t JxrFileBytesPerSecond = int64_t{1} << 20;
constexpr int64_t JxrPixelsPerSecond = int64_t{1} << 22;
constexpr std::chrono::milliseconds JxrTimeAllowed(std::chrono::milliseconds base, uint64_t fileBytes,
                                                   uint64_t pixels) {
  return base + std::chrono::milliseconds(static_cast<int64_t>(fileBytes * 1000 / JxrFileBytesPerSecond +
                                                               pixels * 1000 / JxrPixelsPerSecond));
}

// What a helper holds beside its copy of the file: the library's state and the band of
// rows in the file's own pixel format and as sent, each a few hundred bytes per column.
constexpr uint64_t JxrHelperBaseBytes = uint64_t{8} << 20;
constexpr uint64_t JxrHelperBytesPerColumn = 2048;
constexpr uint64_t JxrHelperBytes(uint64_t width) { return JxrHelperBaseBytes + JxrHelperBytesPerColumn * width; }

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
