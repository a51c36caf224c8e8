/*
 * Size checks and small picture helpers shared by the decoders; each check throws through
 * DecodeFail before any pixel memory is allocated.
 */
#include "codecs/DecoderSupport.h"

#include <unistd.h>

#include <algorithm>

namespace kestrune {

namespace detail {

namespace {

void CheckDecodedSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) {
    DecodeFail("The picture size " + std::to_string(width) + " x " + std::to_string(height) + " is invalid");
  }
  CheckPictureSize(width, height);
}

}  // namespace

void PrepareBitmapForOverwrite(int64_t width, int64_t height, TPixelFormat format, TBitmap& out) {
  CheckDecodedSize(width, height);
  // The new picture is built first and only then handed to `out`, so a failure here leaves `out`
  // as it was.
  TBitmap fresh = TBitmap::ForOverwrite(static_cast<int>(width), static_cast<int>(height), format);
  out.TakeOver(fresh);
}

void MakeOpaque(TBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) row[4 * x + 3] = 255;
  }
}

void CheckCostForFile(int64_t width, int64_t height, int64_t heldPixels, size_t fileBytes) {
  CheckPictureSize(width, height);
  // With 4000 x 4000, 1000000 held pixels and a 10000-byte file, unheld is 15000000 and allowed is
  // max(4194304, 2560000), so it fails.
  const int64_t unheld = width * height - heldPixels;
  const int64_t allowed = std::max(FreeUnheldPixels, static_cast<int64_t>(fileBytes) * UnheldPixelsPerByte);
  if (unheld > allowed) {
    DecodeFail("The picture size " + std::to_string(width) + " x " + std::to_string(height) +
               " is beyond the limit for a file of " + std::to_string(fileBytes) + " bytes");
  }
}

TDescriptorCloser::~TDescriptorCloser() { ::close(Fd); }

}  // namespace detail

}  // namespace kestrune
