#pragma once

// Small pictures and a progress recorder shared by the filter tests.

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "imaging/ImageTypes.h"
#include "platform/Bitmap.h"

namespace kestrune {

inline void PrintTo(const TRGBTriple& p, std::ostream* os) {
  *os << "(B " << int{p.B} << ", G " << int{p.G} << ", R " << int{p.R} << ")";
}

namespace testing {

using TPixelFunc = std::function<TRGBTriple(int32_t x, int32_t y)>;

inline TBitmap MakePicture(int32_t width, int32_t height, const TPixelFunc& pixel) {
  TBitmap bitmap(width, height, pf24bit);
  for (int32_t y = 0; y < height; ++y) {
    PRGBArray row = RGBRow(bitmap, y);
    for (int32_t x = 0; x < width; ++x) row[x] = pixel(x, y);
  }
  return bitmap;
}

inline TBitmap UniformPicture(int32_t width, int32_t height, TRGBTriple color) {
  return MakePicture(width, height, [color](int32_t, int32_t) { return color; });
}

// Every pixel different from its neighbours, the same for every run.
inline TBitmap NoisePicture(int32_t width, int32_t height, uint32_t seed = 1) {
  return MakePicture(width, height, [seed](int32_t x, int32_t y) {
    uint32_t h = seed * 0x9E3779B9u ^ (static_cast<uint32_t>(x) * 0x85EBCA6Bu) ^ (static_cast<uint32_t>(y) * 0xC2B2AE35u);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return TRGBTriple{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h >> 16)};
  });
}

inline TRGBTriple Grey(uint8_t v) { return {v, v, v}; }

inline TRGBTriple PixelAt(const TBitmap& bitmap, int32_t x, int32_t y) { return RGBRow(bitmap, y)[x]; }

// The bytes of every pixel of every row; row padding is left out.
inline std::vector<uint8_t> PixelBytes(const TBitmap& bitmap) {
  const int64_t used = (int64_t{bitmap.Width()} * BitsPerPixel(bitmap.PixelFormat()) + 7) / 8;
  std::vector<uint8_t> bytes;
  for (int32_t y = 0; y < bitmap.Height(); ++y) bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + used);
  return bytes;
}

inline bool SamePicture(const TBitmap& a, const TBitmap& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.PixelFormat() == b.PixelFormat() &&
         a.Palette() == b.Palette() && PixelBytes(a) == PixelBytes(b);
}

inline TBitmap CopyOf(const TBitmap& source) {
  TBitmap copy;
  copy.Assign(source);
  return copy;
}

// An 8-bit picture over a small colour palette.
inline TBitmap PalettePicture(int32_t width, int32_t height) {
  TBitmap bitmap(width, height, pf8bit);
  bitmap.SetPalette({{10, 20, 30, 0}, {200, 100, 50, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}});
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) bitmap.ScanLine(y)[x] = static_cast<uint8_t>((x + 2 * y) % 4);
  return bitmap;
}

struct TProgressLog {
  std::vector<int32_t> Values;
  TProgressProc Proc() {
    return [this](int32_t value) { Values.push_back(value); };
  }
};

// The reports of a routine that reports r * 100 div (rows - 1) after every row r.
inline std::vector<int32_t> RowReports(int32_t rows) {
  std::vector<int32_t> values;
  for (int32_t r = 0; r < rows; ++r) values.push_back(rows == 1 ? 100 : r * 100 / (rows - 1));
  return values;
}

}  // namespace testing
}  // namespace kestrune
