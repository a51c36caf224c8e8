/*
 * Keeps a picture of 4, 8, 24 or 32 bits per pixel, each row padded to a multiple of four bytes,
 * with a palette for the indexed formats. Resizing checks the pixel limit, allocates a zeroed
 * buffer and copies the overlap. Format changes build a new buffer row by row through
 * ParallelRows, matching colours to the nearest palette entry when the target is indexed. Bytes
 * past a row's last pixel are kept at zero.
 */
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "platform/Errors.h"
#include "platform/ParallelUtils.h"

namespace kestrune {
namespace {

constexpr size_t MaxPaletteEntries = 256;

TByteQuad PaletteColor(const TPalette& palette, int index) {
  // Indexes past the palette's end read as black with alpha 0.
  return index < static_cast<int>(palette.size()) ? palette[index] : TByteQuad{0, 0, 0, 0};
}

int ReadIndex(const uint8_t* row, int x, TPixelFormat format) {
  if (format == pf8bit) return row[x];
  // pf4bit packs two pixels per byte, the even one in the high nibble: x = 5 is the low nibble of
  // byte 2.
  const uint8_t byte = row[x >> 1];
  return (x & 1) ? (byte & 0x0F) : (byte >> 4);
}

void WriteIndex(uint8_t* row, int x, TPixelFormat format, int index) {
  if (format == pf8bit) {
    row[x] = static_cast<uint8_t>(index);
    return;
  }
  uint8_t& byte = row[x >> 1];
  // The other nibble is kept; the index must fit in four bits.
  byte = (x & 1) ? static_cast<uint8_t>((byte & 0xF0) | index)
                 : static_cast<uint8_t>((byte & 0x0F) | (index << 4));
}

TByteQuad ReadColor(const uint8_t* row, int x, TPixelFormat format, const TPalette& palette) {
  switch (format) {
    case pf24bit:
      return {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
    case pf32bit:
      return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    default: {
      TByteQuad color = PaletteColor(palette, ReadIndex(row, x, format));
      // Indexed pixels are always opaque, whatever alpha the palette entry holds.
      color.A = 255;
      return color;
    }
  }
}

void WriteDirect(uint8_t* row, int x, TPixelFormat format, TByteQuad color) {
  if (format == pf24bit) {
    row[3 * x] = color.B;
    row[3 * x + 1] = color.G;
    row[3 * x + 2] = color.R;
  } else {
    // Copies the quad's four bytes as laid out, the order in which ReadColor reads them back.
    std::memcpy(row + 4 * x, &color, 4);
  }
}

// Squared distance over B, G and R only, ignoring alpha; ties keep the lowest index, and no
// entries gives 0.
int NearestIndex(const TPalette& palette, int entries, TByteQuad color) {
  int best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  for (int i = 0; i < entries; ++i) {
    const TByteQuad p = PaletteColor(palette, i);
    const int db = p.B - color.B, dg = p.G - color.G, dr = p.R - color.R;
    const int distance = db * db + dg * dg + dr * dr;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

TPalette GreyPalette(int entries) {
  TPalette palette(entries);
  for (int i = 0; i < entries; ++i) {
    // Example: 16 entries give levels 0, 17, 34 up to 255.
    const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
    palette[i] = {level, level, level, 0};
  }
  return palette;
}

}  // namespace

int BitsPerPixel(TPixelFormat format) {
  switch (format) {
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf24bit: return 24;
    case pf32bit: return 32;
  }
  return 24;
}

bool IsIndexed(TPixelFormat format) { return format == pf4bit || format == pf8bit; }

int64_t RowBytesFor(int64_t width, TPixelFormat format) {
  // Rounds bits up to whole 32-bit words: 5 pixels at 4 bits take 20 bits, which rounds up to 4
  // bytes; 3 pixels at 24 bits take 12 bytes.
  return (width * BitsPerPixel(format) + 31) / 32 * 4;
}

void CheckPictureSize(int64_t width, int64_t height) {
  // Dividing instead of multiplying avoids overflow; a width of 0 passes any height.
  if (width < 0 || height < 0 || (width > 0 && height > MaxPixelCount / width)) {
    throw EKestruneError("Picture size " + std::to_string(width) + " x " + std::to_string(height) +
                         " is beyond the limit of " + std::to_string(MaxPixelCount) + " pixels");
  }
}

TBitmap::TBitmap(int width, int height, TPixelFormat format) : format_(format) {
  SetSize(width, height);
}

TBitmap::TBitmap(TBitmap&& other) noexcept { TakeOver(other); }

TBitmap& TBitmap::operator=(TBitmap&& other) noexcept {
  if (this != &other) TakeOver(other);
  return *this;
}

TBitmap TBitmap::ForOverwrite(int width, int height, TPixelFormat format) {
  CheckPictureSize(width, height);
  TBitmap bitmap;
  bitmap.format_ = format;
  bitmap.width_ = width;
  bitmap.height_ = height;
  bitmap.rowBytes_ = RowBytesFor(width, format);
  // Memory is not zeroed, so only the row ends are cleared and callers must write every pixel.
  bitmap.pixels_ = Allocate(bitmap.rowBytes_ * height, false);
  bitmap.ClearRowEnds();
  return bitmap;
}

TBitmap::TPixels TBitmap::Allocate(int64_t bytes, bool zeroed) { return TPixels(static_cast<size_t>(bytes), zeroed); }

// From the first byte that a pixel does not fill completely.
void TBitmap::ClearRowEnds() {
  // Example: pf4bit width 5 fills 2 bytes, so bytes 2 and 3 are zeroed. Byte 2 also holds pixel
  // 4's nibble, so this must run before any pixel is written, as in ForOverwrite.
  const int64_t filled = int64_t{width_} * BitsPerPixel(format_) / 8;
  if (filled == rowBytes_) return;
  for (int y = 0; y < height_; ++y) std::memset(ScanLine(y) + filled, 0, static_cast<size_t>(rowBytes_ - filled));
}

void TBitmap::SetSize(int width, int height) {
  // An unchanged size returns without a check or a reallocation.
  if (width == width_ && height == height_) return;
  CheckPictureSize(width, height);
  const int64_t rowBytes = RowBytesFor(width, format_);
  // Zeroed so that any added area reads as zero bytes.
  TPixels pixels = Allocate(rowBytes * height, true);
  const int64_t keepBytes = std::min(rowBytes, rowBytes_);
  const int keepRows = std::min(height, height_);
  for (int y = 0; y < keepRows && keepBytes > 0; ++y) {
    std::memcpy(pixels.Data() + rowBytes * y, ScanLine(y), static_cast<size_t>(keepBytes));
  }
  // Bits of the last kept byte beyond the new width belong to no pixel; keep rows clean.
  if (keepBytes > 0 && width < width_) {
    // Example: pf4bit shrinking from 5 to 3 pixels gives usedBits 4 and usedBytes 2, so byte 1
    // keeps only its high nibble and bytes 2 and 3 are zeroed.
    const int usedBits = static_cast<int>((int64_t{width} * BitsPerPixel(format_)) % 8);
    for (int y = 0; y < keepRows; ++y) {
      uint8_t* row = pixels.Data() + rowBytes * y;
      const int64_t usedBytes = (int64_t{width} * BitsPerPixel(format_) + 7) / 8;
      if (usedBits != 0) row[usedBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - usedBits));
      std::memset(row + usedBytes, 0, static_cast<size_t>(rowBytes - usedBytes));
    }
  }
  width_ = width;
  height_ = height;
  rowBytes_ = rowBytes;
  pixels_ = std::move(pixels);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return;
  // Nothing to convert: only the buffer is remade, zeroed, for the new format.
  if (Empty()) {
    format_ = format;
    rowBytes_ = RowBytesFor(width_, format_);
    pixels_ = Allocate(rowBytes_ * height_, true);
    return;
  }
  ConvertPixels(format);
}

void TBitmap::ConvertPixels(TPixelFormat format) {
  if (IsIndexed(format) && !IsIndexed(format_) && palette_.empty()) {
    // A direct picture going indexed without a palette gets a grey ramp of 16 or 256 levels.
    palette_ = GreyPalette(1 << BitsPerPixel(format));
  }
  const int indexLimit = IsIndexed(format) ? 1 << BitsPerPixel(format) : 256;
  // Only the entries the target can address are candidates: for pf4bit, entries 0 to 15.
  const int entries = std::min<int>(indexLimit, static_cast<int>(palette_.size()));
  TBitmap converted = ForOverwrite(width_, height_, format);
  ParallelRows(0, height_ - 1, width_, [&](int y) {
    const uint8_t* from = ScanLine(y);
    uint8_t* to = converted.ScanLine(y);
    if (format_ == pf32bit && format == pf24bit) {
      for (int x = 0; x < width_; ++x) std::memcpy(to + 3 * x, from + 4 * x, 3);
    } else if (!IsIndexed(format)) {
      for (int x = 0; x < width_; ++x) WriteDirect(to, x, format, ReadColor(from, x, format_, palette_));
    } else if (IsIndexed(format_)) {
      for (int x = 0; x < width_; ++x) {
        const int index = ReadIndex(from, x, format_);
        WriteIndex(to, x, format,
                   index < indexLimit ? index
                                                       : NearestIndex(palette_, entries, PaletteColor(palette_, index)));
      }
    } else {
      for (int x = 0; x < width_; ++x) {
        WriteIndex(to, x, format, NearestIndex(palette_, entries, ReadColor(from, x, format_, palette_)));
      }
    }
  });
  // The palette is kept as it is, even when the target is direct.
  format_ = format;
  rowBytes_ = converted.rowBytes_;
  pixels_ = std::move(converted.pixels_);
}

void TBitmap::SetPalette(TPalette palette) {
  // Entries past 256 are dropped.
  if (palette.size() > MaxPaletteEntries) palette.resize(MaxPaletteEntries);
  palette_ = std::move(palette);
}

TPalette TBitmap::ReleasePalette() { return std::exchange(palette_, {}); }

void TBitmap::Assign(const TBitmap& source) {
  if (this == &source) return;
  // No zeroing is needed, because every byte of each row, padding included, is copied.
  TPixels pixels = Allocate(source.rowBytes_ * source.height_, false);
  // Rows on all threads: the copy also faults the fresh pages in.
  if (pixels.Size() > 0) {
    ParallelRows(0, source.height_ - 1, source.width_, [&](int y) {
      std::memcpy(pixels.Data() + source.rowBytes_ * y, source.ScanLine(y), static_cast<size_t>(source.rowBytes_));
    });
  }
  width_ = source.width_;
  height_ = source.height_;
  rowBytes_ = source.rowBytes_;
  format_ = source.format_;
  pixels_ = std::move(pixels);
  palette_ = source.palette_;
}

void TBitmap::TakeOver(TBitmap& source) {
  if (this == &source) return;
  // The source is left 0 x 0 with no palette, but it keeps its format.
  width_ = std::exchange(source.width_, 0);
  height_ = std::exchange(source.height_, 0);
  rowBytes_ = std::exchange(source.rowBytes_, 0);
  format_ = source.format_;
  pixels_ = std::move(source.pixels_);
  palette_ = std::exchange(source.palette_, {});
}

}  // namespace kestrune
