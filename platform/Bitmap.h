#pragma once

#include <cstdint>
#include <vector>

#include "platform/ReusedMemory.h"

namespace kestrune {

// Four bytes blue, green, red and a fourth byte: a palette entry (fourth byte 0) or a
// 32-bit pixel (fourth byte as the bitmap holds it).
struct TByteQuad {
  uint8_t B;
  uint8_t G;
  uint8_t R;
  uint8_t A;
  friend bool operator==(const TByteQuad&, const TByteQuad&) = default;
};
static_assert(sizeof(TByteQuad) == 4);

enum TPixelFormat { pf4bit, pf8bit, pf24bit, pf32bit };

// Up to 256 entries; the colour table of an indexed picture.
using TPalette = std::vector<TByteQuad>;

// No picture may hold more pixels than this: it bounds every allocation a file can ask for.
constexpr int64_t MaxPixelCount = int64_t{1} << 28;

int BitsPerPixel(TPixelFormat format);
bool IsIndexed(TPixelFormat format);

// Bytes of one row, padded to 4 bytes, computed without overflow.
int64_t RowBytesFor(int64_t width, TPixelFormat format);

// Throws EKestruneError unless width x height is a size a bitmap may take.
void CheckPictureSize(int64_t width, int64_t height);

// A device-independent bitmap in memory: rows padded to 4 bytes, ScanLine(0) the top row.
// ScanLine only computes an address, so several threads may use different rows at once.
class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(int width, int height, TPixelFormat format);
  // For a writer that sets every pixel: the pixels are undefined, only the bytes of each row
  // beyond the last pixel are zero. Spares clearing memory that is overwritten at once.
  static TBitmap ForOverwrite(int width, int height, TPixelFormat format);
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  TBitmap(TBitmap&& other) noexcept;
  TBitmap& operator=(TBitmap&& other) noexcept;
  ~TBitmap() = default;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  int64_t RowBytes() const { return rowBytes_; }

  TPixelFormat PixelFormat() const { return format_; }
  // Converts the pixels as the platform does: 32 -> 24 drops the fourth byte, 24 -> 32
  // makes it 255, indexed -> direct expands through the palette, direct -> indexed takes
  // the nearest palette colour, indexed -> indexed keeps indices that fit.
  void SetPixelFormat(TPixelFormat format);

  // Keeps the overlapping part of the picture; new pixels are zero. Throws on a size
  // above MaxPixelCount or below 0, leaving the bitmap as it was.
  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }

  uint8_t* ScanLine(int y) { return pixels_.Data() + rowBytes_ * y; }
  const uint8_t* ScanLine(int y) const { return pixels_.Data() + rowBytes_ * y; }

  bool HasPalette() const { return !palette_.empty(); }
  const TPalette& Palette() const { return palette_; }
  // Takes ownership of the table; more than 256 entries are cut off.
  void SetPalette(TPalette palette);
  // Detaches the palette from the bitmap and hands it to the caller.
  TPalette ReleasePalette();

  // Copies size, format, pixels and palette of the source.
  void Assign(const TBitmap& source);
  // Takes the source's picture without a copy; the source is left empty.
  void TakeOver(TBitmap& source);

 private:
  using TPixels = TMemoryBlock;

  static TPixels Allocate(int64_t bytes, bool zeroed);
  void ClearRowEnds();
  void ConvertPixels(TPixelFormat format);

  int width_ = 0;
  int height_ = 0;
  int64_t rowBytes_ = 0;
  TPixelFormat format_ = pf24bit;
  TPixels pixels_;
  TPalette palette_;
};

}  // namespace kestrune
