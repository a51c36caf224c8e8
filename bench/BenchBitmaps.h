#pragma once

#include <cstdlib>
#include <cstring>

#include "bench/BenchPhotos.h"
#include "platform/Bitmap.h"

namespace kestrune::bench {

// The big photograph as a pf24bit picture, decoded once per process.
inline const TBitmap& BigPhotoBitmap() {
  static const TBitmap picture = [] {
    TDecodedPicture decoded;
    if (!DecodeJpegBGR(BigPhoto().Jpeg, decoded)) std::abort();
    TBitmap bitmap(decoded.Width, decoded.Height, pf24bit);
    for (int y = 0; y < decoded.Height; ++y) {
      std::memcpy(bitmap.ScanLine(y), decoded.Pixels.data() + size_t(y) * decoded.Width * 3, size_t(decoded.Width) * 3);
    }
    return bitmap;
  }();
  return picture;
}

}  // namespace kestrune::bench
