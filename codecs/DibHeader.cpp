/*
 * Parses a DIB header into a TDibFormat in fixed order: raw fields, compression code, geometry,
 * bit masks, colour table. Each later step starts at the offset the earlier one returned. Every
 * malformed field ends in DecodeFail, so a returned format has passed every check.
 */
#include <algorithm>
#include <bit>
#include <string>

#include "codecs/DecoderSupport.h"
#include "codecs/Dib.h"

namespace kestrune {
namespace {

using detail::DecodeFail;
using detail::ReadLe16;
using detail::ReadLe32;

constexpr size_t CoreHeaderSize = 12;
constexpr size_t InfoHeaderSize = 40;
constexpr size_t Os2HeaderSize = 64;

// Compression codes as the two header families number them.
enum : uint32_t { BiRgb = 0, BiRle8 = 1, BiRle4 = 2, BiBitFields = 3, BiAlphaBitFields = 6 };

struct TRawHeader {
  size_t Size = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  uint32_t Compression = BiRgb;
  uint32_t ColorsUsed = 0;
  bool Core = false;
  bool Os2 = false;
};

TRawHeader ReadRawHeader(const uint8_t* data, size_t size) {
  if (size < 4) DecodeFail("The bitmap header is cut off");
  TRawHeader h;
  h.Size = ReadLe32(data);
  // The size must fit the bytes given, which guards every fixed-offset read below, up to offset
  // 36.
  if (h.Size < CoreHeaderSize || h.Size > size) DecodeFail("The bitmap header size " + std::to_string(h.Size) + " is invalid");
  h.Core = h.Size == CoreHeaderSize;
  // Sizes 13 to 39, or exactly 64, count as the OS/2 family, where codes 3 and 6 are refused.
  h.Os2 = !h.Core && (h.Size < InfoHeaderSize || h.Size == Os2HeaderSize);
  if (h.Core) {
    // The 12-byte header stores width and height as unsigned 16-bit values, so its height is never
    // negative.
    h.Width = ReadLe16(data + 4);
    h.Height = ReadLe16(data + 6);
    h.Planes = ReadLe16(data + 8);
    h.BitCount = ReadLe16(data + 10);
    return h;
  }
  if (h.Size < 16) DecodeFail("The bitmap header size " + std::to_string(h.Size) + " is invalid");
  // The cast through int32_t turns a height with the top bit set negative, marking top-down rows.
  h.Width = static_cast<int32_t>(ReadLe32(data + 4));
  h.Height = static_cast<int32_t>(ReadLe32(data + 8));
  h.Planes = ReadLe16(data + 12);
  h.BitCount = ReadLe16(data + 14);
  if (h.Size >= 20) h.Compression = ReadLe32(data + 16);
  if (h.Size >= 36) h.ColorsUsed = ReadLe32(data + 32);
  return h;
}

TDibCompression CompressionOf(const TRawHeader& h) {
  switch (h.Compression) {
    case BiRgb: return TDibCompression::Rgb;
    case BiRle8: return TDibCompression::Rle8;
    case BiRle4: return TDibCompression::Rle4;
    // Codes 3 and 6 both become BitFields; ReadMasks tells them apart by the raw code.
    case BiBitFields:
      if (!h.Os2) return TDibCompression::BitFields;
      break;
    case BiAlphaBitFields:
      if (!h.Os2) return TDibCompression::BitFields;
      break;
  }
  DecodeFail("The bitmap compression " + std::to_string(h.Compression) + " is not supported");
}

void CheckGeometry(const TRawHeader& h, TDibCompression compression) {
  if (h.Planes != 1) DecodeFail("The bitmap has " + std::to_string(h.Planes) + " planes instead of 1");
  const int b = h.BitCount;
  if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) {
    DecodeFail("The bitmap depth of " + std::to_string(b) + " bits is not supported");
  }
  const bool fits = (compression == TDibCompression::Rgb) ||
                    (compression == TDibCompression::Rle8 && b == 8) ||
                    (compression == TDibCompression::Rle4 && b == 4) ||
                    (compression == TDibCompression::BitFields && (b == 16 || b == 32));
  if (!fits) DecodeFail("The bitmap compression does not fit its depth of " + std::to_string(b) + " bits");
  // INT32_MIN is refused because its negation does not fit the int32_t Height of TDibFormat.
  if (h.Width <= 0 || h.Height == 0 || h.Height == INT32_MIN) {
    DecodeFail("The bitmap size " + std::to_string(h.Width) + " x " + std::to_string(h.Height) + " is invalid");
  }
  if (h.Height < 0 && compression != TDibCompression::Rgb && compression != TDibCompression::BitFields) {
    DecodeFail("A compressed bitmap cannot be stored top-down");
  }
  CheckPictureSize(h.Width, h.Height < 0 ? -h.Height : h.Height);
}

void SetDefaultMasks(TDibFormat& format) {
  if (format.BitCount == 16) {
    format.Masks[0] = 0x7C00, format.Masks[1] = 0x03E0, format.Masks[2] = 0x001F;
  } else if (format.BitCount == 32) {
    format.Masks[0] = 0xFF0000, format.Masks[1] = 0xFF00, format.Masks[2] = 0xFF;
  }
}

// Returns the offset just past the masks.
size_t ReadMasks(const TRawHeader& h, const uint8_t* data, size_t tableLimit, TDibFormat& format) {
  // Without bit fields, the defaults are 5-5-5 at 16 bits and 8-8-8 at 32 bits, with no alpha
  // mask.
  if (format.Compression != TDibCompression::BitFields) {
    SetDefaultMasks(format);
    return h.Size;
  }
  const int count = h.Compression == BiAlphaBitFields ? 4 : 3;
  size_t maskStart = h.Size;
  size_t end = h.Size;
  // A 40-byte header keeps its masks just after it, inside HeaderBytes; a longer header holds them
  // itself from offset 40.
  if (h.Size == InfoHeaderSize) {
    end += 4 * count;
    if (end > tableLimit) DecodeFail("The bitmap's bit masks are cut off");
  } else {
    maskStart = InfoHeaderSize;
  }
  // A 52-byte header yields three masks here; from 56 bytes on, alpha also comes from offset 52.
  const int available = static_cast<int>(std::min<size_t>(count, (end - maskStart) / 4));
  for (int i = 0; i < available; ++i) format.Masks[i] = ReadLe32(data + maskStart + 4 * i);
  if (h.Size >= 56) format.Masks[3] = ReadLe32(data + 52);

  const uint32_t limit = format.BitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  uint32_t seen = 0;
  for (uint32_t mask : format.Masks) {
    // Shifting out trailing zeros leaves all ones only for a contiguous mask: 0x03E0 gives 0x1F,
    // and 0x1F & 0x20 is 0. OR-ing in the top bit keeps a zero mask's shift below 32.
    const uint32_t run = mask >> std::countr_zero(mask | 0x80000000u);
    const bool contiguous = (run & (run + 1)) == 0;
    if ((mask & ~limit) != 0 || (mask & seen) != 0 || !contiguous) DecodeFail("The bitmap's bit masks are invalid");
    seen |= mask;
  }
  if ((format.Masks[0] | format.Masks[1] | format.Masks[2]) == 0) DecodeFail("The bitmap's bit masks are all zero");
  return end;
}

// Returns the offset just past the colour table as stored.
size_t ReadColorTable(const TRawHeader& h, const uint8_t* data, size_t tableStart, size_t tableLimit,
                      TDibFormat& format) {
  const size_t entrySize = h.Core ? 3 : 4;
  const size_t available = tableLimit > tableStart ? (tableLimit - tableStart) / entrySize : 0;
  const size_t indexRange = format.BitCount <= 8 ? size_t{1} << format.BitCount : 0;
  // ColorsUsed 0 means the full index range, 256 at 8 bits. A short table then shrinks to what
  // fits, but an explicit count that does not fit fails.
  size_t stored = h.ColorsUsed != 0 ? h.ColorsUsed : indexRange;
  if (stored > available) {
    if (h.ColorsUsed != 0) DecodeFail("The bitmap's colour table of " + std::to_string(h.ColorsUsed) + " entries is cut off");
    stored = available;
  }
  // Entries beyond the index range count in the returned offset but are not kept; depths above 8
  // keep none.
  const size_t used = std::min(stored, indexRange);
  if (format.BitCount <= 8 && used == 0) DecodeFail("The bitmap has no colour table");
  format.Colors.resize(used);
  for (size_t i = 0; i < used; ++i) {
    const uint8_t* p = data + tableStart + i * entrySize;
    format.Colors[i] = {p[0], p[1], p[2], 0};
  }
  return tableStart + stored * entrySize;
}

}  // namespace

TDibFormat ReadDibHeader(const uint8_t* data, size_t size, size_t tableLimit) {
  // The raw header is read within tableLimit too, so a header longer than the caller allows fails.
  tableLimit = std::min(tableLimit, size);
  const TRawHeader h = ReadRawHeader(data, tableLimit);
  TDibFormat format;
  format.Compression = CompressionOf(h);
  CheckGeometry(h, format.Compression);
  format.Width = static_cast<int32_t>(h.Width);
  format.Height = static_cast<int32_t>(h.Height < 0 ? -h.Height : h.Height);
  format.TopDown = h.Height < 0;
  format.BitCount = h.BitCount;
  const size_t tableStart = ReadMasks(h, data, tableLimit, format);
  format.HeaderBytes = ReadColorTable(h, data, tableStart, tableLimit, format);
  return format;
}

int64_t DibRowBytes(const TDibFormat& format) {
  // Bits per row rounded up to whole 32-bit words: width 3 at 24 bits is 72 bits, (72 + 31) / 32 =
  // 3 words, 12 bytes.
  return (int64_t{format.Width} * format.BitCount + 31) / 32 * 4;
}

}  // namespace kestrune
