#pragma once

// Device-independent bitmaps as files and plug-ins hand them over: a header in one of its
// historic forms, optional bit masks and colour table, then the pixel rows.

#include <cstddef>
#include <cstdint>

#include "platform/Bitmap.h"

namespace kestrune {

enum class TDibCompression { Rgb, Rle8, Rle4, BitFields };

struct TDibFormat {
  int32_t Width = 0;
  int32_t Height = 0;  // number of rows, always above 0
  bool TopDown = false;
  int BitCount = 0;  // 1, 2, 4, 8, 16, 24 or 32
  TDibCompression Compression = TDibCompression::Rgb;
  uint32_t Masks[4] = {};  // red, green, blue, alpha; used at 16 and 32 bits
  TPalette Colors;         // the entries an index may name, at most 256
  size_t HeaderBytes = 0;  // header, masks and colour table as stored
};

// Reads the header at the start of `data`. `tableLimit` bytes (at most `size`) may hold the
// header, masks and colour table. Checks every field, also the picture size against the
// pixel cap; throws EKestruneError on anything it cannot take.
TDibFormat ReadDibHeader(const uint8_t* data, size_t size, size_t tableLimit);

// Bytes per row of uncompressed pixels, padded to 4 bytes.
int64_t DibRowBytes(const TDibFormat& format);

// Decodes the pixel bits into a new pf32bit picture of the format's size: alpha 255 unless
// the alpha mask gives it (an alpha channel that is zero everywhere counts as none);
// pixels that run-length data skips stay 0, transparent. Fails without allocating when
// uncompressed bits cannot hold the picture. Throws EKestruneError. True when the
// picture's alpha came from its pixels. `fileBytes`, the size of the whole file that holds
// the bits, bounds the pixels that run-length data may leave out.
bool DecodeDibPixels(const TDibFormat& format, const uint8_t* bits, size_t size, size_t fileBytes, TBitmap& out);

// A header block (with its masks and colour table) and a pixel block as separate pieces of
// memory of the given sizes: checked against each other and the pixel cap, then decoded
// into `out` as pf24bit. Throws EKestruneError; `out` is untouched then.
void DecodeDibBlocks(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize, TBitmap& out);

}  // namespace kestrune
