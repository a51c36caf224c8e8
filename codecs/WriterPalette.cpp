/*
 * Builds the colour table that writers store for indexed bitmaps, from the bitmap's palette or a
 * grey ramp, sized to the format's index range and the largest index used.
 */
#include "codecs/WriterPalette.h"

#include <algorithm>

namespace kestrune {
namespace {

TPalette GreyRamp(int entries) {
  TPalette ramp(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    // With 16 entries the levels run 0, 17, 34 … 255 (i * 255 / 15).
    const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
    ramp[i] = {level, level, level, 0};
  }
  return ramp;
}

int LargestIndex(const TBitmap& bitmap) {
  int largest = 0;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) largest = std::max(largest, PixelIndex(row, x, bitmap.PixelFormat()));
  }
  return largest;
}

}  // namespace

TPalette WriterPalette(const TBitmap& Bitmap) {
  const int entries = 1 << BitsPerPixel(Bitmap.PixelFormat());
  TPalette palette = Bitmap.HasPalette() ? Bitmap.Palette() : GreyRamp(entries);
  // Entries that no index of the format can reach are not stored.
  if (palette.size() > static_cast<size_t>(entries)) palette.resize(static_cast<size_t>(entries));
  // For example, a 4-bit picture with a 3-entry palette whose pixels reach index 9 gets 10
  // entries.
  const size_t needed = static_cast<size_t>(LargestIndex(Bitmap)) + 1;
  if (palette.size() < needed) palette.resize(needed, TByteQuad{0, 0, 0, 0});
  // Alpha is zeroed in every entry.
  for (TByteQuad& entry : palette) entry.A = 0;
  return palette;
}

}  // namespace kestrune
