/*
 * Decodes the first picture of an icon file. The directory header is checked, then the first
 * entry's size and offset, and that entry is read. An entry that starts with the PNG signature
 * goes to the PNG decoder. Any other entry is read as a DIB whose stored height counts both the
 * colour rows and the mask rows. When that DIB has no alpha of its own, the 1-bit AND mask after
 * the colour rows makes the marked pixels transparent.
 */
#include <algorithm>
#include <string>

#include "codecs/DecoderSupport.h"
#include "codecs/Dib.h"

namespace kestrune::detail {
namespace {

constexpr size_t DirectoryHeaderSize = 6;
constexpr size_t EntrySize = 16;

bool IsPngStream(TByteSpan data) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return data.Size >= 8 && std::equal(signature, signature + 8, data.Data);
}

// The AND mask marks the pixels the icon leaves transparent.
void ApplyAndMask(const TDibFormat& format, TByteSpan mask, TBitmap& out) {
  // Mask rows hold 1 bit per pixel, padded to 4 bytes: a width of 20 gives (20 + 31) / 32 * 4 = 4
  // bytes.
  const int64_t rowBytes = (int64_t{format.Width} + 31) / 32 * 4;
  if (rowBytes * format.Height > static_cast<int64_t>(mask.Size)) return;  // no mask: opaque
  for (int y = 0; y < format.Height; ++y) {
    // Mask rows are stored bottom-up, like the colour rows.
    const uint8_t* row = mask.Data + rowBytes * (format.Height - 1 - y);
    uint8_t* pixels = out.ScanLine(y);
    for (int x = 0; x < format.Width; ++x) {
      // Bit 7 of each byte belongs to the leftmost of its eight pixels.
      if (row[x >> 3] & (0x80 >> (x & 7))) pixels[4 * x + 3] = 0;
    }
  }
}

// A BMP entry: a header whose height counts the colour rows and the mask rows together.
void DecodeBitmapEntry(TByteSpan entry, TBitmap& out) {
  TDibFormat format = ReadDibHeader(entry.Data, entry.Size, entry.Size);
  if (format.TopDown || format.Compression == TDibCompression::Rle8 || format.Compression == TDibCompression::Rle4) {
    DecodeFail("The icon's bitmap layout is not supported");
  }
  // A stored height of 32 means 16 colour rows; an odd height loses its last row to integer
  // division.
  format.Height /= 2;
  if (format.Height == 0) DecodeFail("The icon's bitmap has no rows");
  // At 32 bits the fourth byte is the icon's alpha.
  if (format.BitCount == 32 && format.Compression == TDibCompression::Rgb) format.Masks[3] = 0xFF000000;
  const uint8_t* bits = entry.Data + format.HeaderBytes;
  const size_t bitsSize = entry.Size - format.HeaderBytes;
  const bool ownAlpha = DecodeDibPixels(format, bits, bitsSize, entry.Size, out);
  if (ownAlpha) return;

  // The mask begins right after the colour rows. DecodeDibPixels has already failed on colour data
  // that is too short, so this subtraction cannot wrap.
  const int64_t colorBytes = DibRowBytes(format) * format.Height;
  const TByteSpan mask{bits + colorBytes, bitsSize - static_cast<size_t>(colorBytes)};
  ApplyAndMask(format, mask, out);
}

}  // namespace

void DecodeIco(TByteSpan file, TBitmap& out) {
  // The directory needs a zero reserved field, type 1, and room for at least one entry.
  if (file.Size < DirectoryHeaderSize + EntrySize || ReadLe16(file.Data) != 0 || ReadLe16(file.Data + 2) != 1) {
    DecodeFail("Not an icon file");
  }
  if (ReadLe16(file.Data + 4) == 0) DecodeFail("The icon file holds no picture");
  const uint8_t* entry = file.Data + DirectoryHeaderSize;
  const size_t bytes = ReadLe32(entry + 8);
  const size_t offset = ReadLe32(entry + 12);
  // The offset is tested first, so file.Size - offset cannot wrap.
  if (offset >= file.Size || bytes > file.Size - offset || bytes == 0) {
    DecodeFail("The icon's first picture lies outside the file");
  }
  const TByteSpan data{file.Data + offset, bytes};
  if (IsPngStream(data)) {
    DecodePng(data, out);
  } else {
    DecodeBitmapEntry(data, out);
  }
}

}  // namespace kestrune::detail
