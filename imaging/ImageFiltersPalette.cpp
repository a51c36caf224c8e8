#include <array>
#include <cstdint>
#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/ImageFiltersSteps.h"
#include "imaging/ImageFunctions.h"

namespace kestrune {
namespace {

using filters_detail::ForEachRow;
using filters_detail::HasPicture;
using filters_detail::OpenFrame;

constexpr int32_t PaletteSize = 256;

// One bit per 24-bit colour, bit number B * 65536 + G * 256 + R.
using TColorSet = std::vector<uint8_t>;
constexpr size_t ColorSetBytes = size_t{1} << 21;

uint32_t ColorKey(TRGBTriple p) { return uint32_t{p.B} << 16 | uint32_t{p.G} << 8 | p.R; }

// Marks the picture's colours; false as soon as a 257th appears. IsGray tells whether every
// pixel seen is grey (false once the colours overflow).
bool ScanColors(const TBitmap& Bitmap, TColorSet& ColorSet, bool& IsGray) {
  IsGray = true;
  int32_t count = 0;
  for (int32_t y = 0; y < Bitmap.Height(); ++y) {
    const TRGBTriple* row = RGBRow(Bitmap, y);
    for (int32_t x = 0; x < Bitmap.Width(); ++x) {
      const uint32_t key = ColorKey(row[x]);
      uint8_t& byte = ColorSet[key >> 3];
      const uint8_t bit = static_cast<uint8_t>(1u << (key & 7));
      if (byte & bit) continue;
      if (++count > PaletteSize) {
        IsGray = false;
        return false;
      }
      byte |= bit;
      if (IsGray) IsGray = row[x].B == row[x].G && row[x].G == row[x].R;
    }
  }
  return true;
}

TPalette InitLogPalette() { return TPalette(PaletteSize, TByteQuad{0, 0, 0, 0}); }

void FillGrayPalette(TPalette& Palette) {
  for (int32_t i = 0; i < PaletteSize; ++i) {
    const auto level = static_cast<uint8_t>(i);
    Palette[i] = {level, level, level, 0};
  }
}

// The picture's colours in ascending order of their key, then black up to 256 entries.
void FillPaletteFromColorSet(const TColorSet& ColorSet, TPalette& Palette) {
  size_t entry = 0;
  for (size_t byteIndex = 0; byteIndex < ColorSet.size(); ++byteIndex) {
    const uint8_t byte = ColorSet[byteIndex];
    if (byte == 0) continue;
    for (uint32_t bit = 0; bit < 8; ++bit) {
      if (!(byte & (1u << bit))) continue;
      const uint32_t key = static_cast<uint32_t>(byteIndex) << 3 | bit;
      Palette[entry++] = {static_cast<uint8_t>(key >> 16), static_cast<uint8_t>((key >> 8) & 255),
                          static_cast<uint8_t>(key & 255), 0};
    }
  }
}

// False when the picture has more than 256 colours; the palette is then not built.
bool BuildExactPalette(const TBitmap& Bitmap, bool& IsGray, TPalette& Palette) {
  TColorSet colorSet(ColorSetBytes, 0);
  if (!ScanColors(Bitmap, colorSet, IsGray)) return false;
  Palette = InitLogPalette();
  if (IsGray) {
    FillGrayPalette(Palette);
  } else {
    FillPaletteFromColorSet(colorSet, Palette);
  }
  return true;
}

// Remembers the last colour found for each key of the low six bits of every channel.
struct TColorIndexEntry {
  uint8_t B;
  uint8_t G;
  uint8_t R;
  uint8_t State;
  uint8_t Index;
};
constexpr size_t ColorIndexCacheSize = 262144;
constexpr uint8_t EmptyEntry = 0xFF;

size_t CacheKey(TRGBTriple p) { return (p.B & 63u) + (p.G & 63u) * 64 + (p.R & 63u) * 4096; }

// Every colour of the picture is in the palette, so the walk always finds it.
uint8_t FindPaletteIndex(const TPalette& Palette, TRGBTriple p) {
  size_t i = 0;
  while (i + 1 < Palette.size() && !(Palette[i].B == p.B && Palette[i].G == p.G && Palette[i].R == p.R)) ++i;
  return static_cast<uint8_t>(i);
}

void ConvertToPaletteBitmap(TBitmap& Bitmap, const TPalette& Palette) {
  TBitmap result(Bitmap.Width(), Bitmap.Height(), pf8bit);
  result.SetPalette(Palette);
  std::vector<TColorIndexEntry> cache(ColorIndexCacheSize,
                                      TColorIndexEntry{EmptyEntry, EmptyEntry, EmptyEntry, EmptyEntry, EmptyEntry});
  for (int32_t y = 0; y < Bitmap.Height(); ++y) {
    const TRGBTriple* source = RGBRow(Bitmap, y);
    uint8_t* dest = result.ScanLine(y);
    for (int32_t x = 0; x < Bitmap.Width(); ++x) {
      const TRGBTriple p = source[x];
      TColorIndexEntry& entry = cache[CacheKey(p)];
      if (entry.State == EmptyEntry || entry.B != p.B || entry.G != p.G || entry.R != p.R) {
        entry = {p.B, p.G, p.R, 0, FindPaletteIndex(Palette, p)};
      }
      dest[x] = entry.Index;
    }
  }
  Bitmap.TakeOver(result);
}

}  // namespace

namespace filters_detail {

TPalette GreyPalette() {
  TPalette palette = InitLogPalette();
  FillGrayPalette(palette);
  return palette;
}

}  // namespace filters_detail

void AutoIndex(TBitmap* Bitmap, bool& IsGray, const TProgressProc& PProc) {
  if (!HasPicture(Bitmap)) return;
  const TProgressProc progress = OpenFrame(*Bitmap, PProc);
  progress(0);
  TPalette palette;
  if (!BuildExactPalette(*Bitmap, IsGray, palette)) return;
  ConvertToPaletteBitmap(*Bitmap, palette);
}

void ConvertTo4Bit(TBitmap* Bitmap, const TProgressProc& PProc) {
  if (!HasPicture(Bitmap) || Bitmap->PixelFormat() != pf8bit) return;
  const TProgressProc progress = OrNullProgress(PProc);
  progress(0);
  // The conversion keeps every index below 16 and the palette; an index of 16 or more,
  // which the caller never leaves, gets the nearest colour of the first 16 entries.
  TBitmap result;
  result.Assign(*Bitmap);
  result.SetPixelFormat(pf4bit);
  const int32_t width = Bitmap->Width();
  ForEachRow(Bitmap->Height(), width, progress, [&](int32_t y) {
    const uint8_t* source = Bitmap->ScanLine(y);
    uint8_t* dest = result.ScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t index = source[x];
      if (index >= 16) continue;
      uint8_t& byte = dest[x / 2];
      byte = (x % 2 == 0) ? static_cast<uint8_t>(index << 4 | (byte & 0x0F)) : static_cast<uint8_t>((byte & 0xF0) | index);
    }
  });
  Bitmap->TakeOver(result);
}

}  // namespace kestrune
