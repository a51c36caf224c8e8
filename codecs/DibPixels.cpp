/*
 * Turns a DIB's pixel bytes into a pf32bit bitmap in blue, green, red, alpha order.
 * DecodeDibPixels first builds one shared unpack context: a 256-entry colour table for depths up
 * to 8 bits, and a scaling table for each of the four bit-field masks. RLE8 and RLE4 data then go
 * to TRleDecoder. Any other data goes row by row through the unpacker chosen for the bit count,
 * with bottom-up rows flipped. When an alpha mask is given, the caller learns whether the picture
 * has alpha of its own; an alpha that is zero everywhere is treated as no alpha, and the picture
 * is made opaque.
 */
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "codecs/DecoderSupport.h"
#include "codecs/Dib.h"

namespace kestrune {
namespace {

using detail::DecodeFail;

// Every index maps to a colour; indexes beyond the table give opaque black.
using TColorLut = std::array<TByteQuad, 256>;

TColorLut MakeColorLut(const TPalette& colors) {
  TColorLut lut;
  lut.fill({0, 0, 0, 255});
  // Palette entries are stored blue, green, red with alpha 255, and a palette longer than 256
  // entries is cut at 256.
  for (size_t i = 0; i < colors.size() && i < lut.size(); ++i) lut[i] = {colors[i].B, colors[i].G, colors[i].R, 255};
  return lut;
}

// One colour channel of a bit-field pixel, brought to 8 bits by proper scaling.
struct TChannel {
  // After MakeChannel, the mask is shifted down to bit 0 and cut to at most 8 bits, and Shift is
  // how far a pixel must be shifted right to meet it.
  uint32_t Mask = 0;
  int Shift = 0;
  std::array<uint8_t, 256> Scale{};
  bool Present = false;
};

TChannel MakeChannel(uint32_t mask) {
  TChannel c;
  if (mask == 0) return c;
  c.Present = true;
  // For the 16-bit green mask 0x07E0, Shift is 5, bits is 6 and Mask becomes 0x3F.
  c.Shift = std::countr_zero(mask);
  int bits = std::bit_width(mask >> c.Shift);  // the header admits contiguous masks only
  c.Mask = mask >> c.Shift;
  // For a 10-bit mask starting at bit 20, Shift becomes 22 and Mask 0xFF, so the two lowest bits
  // are dropped.
  if (bits > 8) {  // keep the 8 most significant bits
    c.Shift += bits - 8;
    c.Mask >>= bits - 8;
    bits = 8;
  }
  const uint32_t maximum = (1u << bits) - 1;
  // The scale is rounded and reaches 255 at the field's maximum. For a 5-bit field (maximum 31),
  // value 16 gives (4080 + 15) / 31 = 132. Indexes above the maximum are clamped, but Mask never
  // lets them be reached.
  for (uint32_t v = 0; v <= 255; ++v) c.Scale[v] = static_cast<uint8_t>((std::min(v, maximum) * 255 + maximum / 2) / maximum);
  return c;
}

// Read-only settings shared by every row unpacker; Lut is filled only for depths of 8 bits or
// less. The unpackers place Channels[0], [1] and [2] as red, green and blue, and [3] as alpha.
struct TUnpackContext {
  int Width = 0;
  int BitCount = 0;
  TColorLut Lut{};
  TChannel Channels[4];
};

using TUnpackRow = void (*)(const TUnpackContext&, const uint8_t*, uint8_t*);

// Pixels are packed from the most significant bits down. At 4 bits, perByte is 2: x = 2 reads the
// high nibble of byte 1 (shift 4), and x = 3 reads its low nibble (shift 0).
void UnpackIndexed(const TUnpackContext& c, const uint8_t* src, uint8_t* dst) {
  const int bits = c.BitCount;
  const int perByte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  auto* out = reinterpret_cast<TByteQuad*>(dst);
  for (int x = 0; x < c.Width; ++x) {
    const int shift = 8 - bits * (x % perByte + 1);
    out[x] = c.Lut[(src[x / perByte] >> shift) & mask];
  }
}

void Unpack8(const TUnpackContext& c, const uint8_t* src, uint8_t* dst) {
  auto* out = reinterpret_cast<TByteQuad*>(dst);
  for (int x = 0; x < c.Width; ++x) out[x] = c.Lut[src[x]];
}

// The stored bytes are already in blue, green, red order, so they are copied as they are and alpha
// is set to 255.
void Unpack24(const TUnpackContext& c, const uint8_t* src, uint8_t* dst) {
  for (int x = 0; x < c.Width; ++x, src += 3, dst += 4) {
    dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
  }
}

// A channel with no mask yields a fixed value: 0 for the colours and 255 for alpha.
uint8_t ChannelValue(const TChannel& c, uint32_t pixel, uint8_t absent) {
  return c.Present ? c.Scale[(pixel >> c.Shift) & c.Mask] : absent;
}

template <int Bytes>
void UnpackMasked(const TUnpackContext& c, const uint8_t* src, uint8_t* dst) {
  for (int x = 0; x < c.Width; ++x, src += Bytes, dst += 4) {
    // The pixel is read little-endian; at 16 bits only the two low bytes are filled.
    uint32_t pixel = src[0] | (src[1] << 8);
    if constexpr (Bytes == 4) pixel |= (uint32_t{src[2]} << 16) | (uint32_t{src[3]} << 24);
    dst[0] = ChannelValue(c.Channels[2], pixel, 0);
    dst[1] = ChannelValue(c.Channels[1], pixel, 0);
    dst[2] = ChannelValue(c.Channels[0], pixel, 0);
    dst[3] = ChannelValue(c.Channels[3], pixel, 255);
  }
}

TUnpackRow ChooseUnpacker(int bitCount) {
  switch (bitCount) {
    case 8: return Unpack8;
    case 16: return UnpackMasked<2>;
    case 24: return Unpack24;
    case 32: return UnpackMasked<4>;
    // Every depth not named above goes to the packed-index unpacker.
    default: return UnpackIndexed;
  }
}

void DecodeUncompressed(const TDibFormat& f, const TUnpackContext& context, const uint8_t* bits, size_t size,
                        TBitmap& out) {
  const int64_t rowBytes = DibRowBytes(f);
  // Checked in 64 bits before the bitmap is prepared, so data that is too short fails before
  // anything is allocated.
  if (rowBytes * f.Height > static_cast<int64_t>(size)) {
    DecodeFail("The bitmap's pixel data is shorter than its " + std::to_string(f.Width) + " x " +
               std::to_string(f.Height) + " picture");
  }
  detail::PrepareBitmapForOverwrite(f.Width, f.Height, pf32bit, out);
  const TUnpackRow unpack = ChooseUnpacker(f.BitCount);
  for (int y = 0; y < f.Height; ++y) {
    // Bottom-up data stores the last row first: with a height of 3, stored row 0 lands on scanline
    // 2.
    unpack(context, bits + rowBytes * y, out.ScanLine(f.TopDown ? y : f.Height - 1 - y));
  }
}

// Run-length data: a count with a value, or 0 with a code (end of line, end of bitmap,
// a move, or a literal run padded to 16 bits). Rows are cleared as the data reaches them,
// the rest once it has ended well, so that data which fails early costs no cleared picture.
class TRleDecoder {
 public:
  // RLE4 packs two pixel indexes into each value byte; RLE8 uses the whole byte.
  TRleDecoder(const TDibFormat& f, const TColorLut& lut, const uint8_t* bits, size_t size, TBitmap& out)
      : f_(f), lut_(lut), bits_(bits), size_(size), out_(out), nibbles_(f.Compression == TDibCompression::Rle4) {}

  // Rows the data never reached are cleared only after decoding has ended without failing.
  void Run() {
    Decode();
    ClearRowsBefore(f_.Height);
  }

 private:
  void Decode() {
    size_t p = 0;
    for (;;) {
      // Running out of data without an end-of-bitmap code is accepted only once the rows have gone
      // past the last one.
      if (p + 2 > size_) {
        if (y_ >= f_.Height) return;
        DecodeFail("The bitmap's run-length data ends early");
      }
      const int count = bits_[p], value = bits_[p + 1];
      p += 2;
      if (count > 0) {
        // In RLE4 a run alternates the value's high and low nibble, so count 5 with value 0x12
        // gives 1, 2, 1, 2, 1.
        for (int i = 0; i < count; ++i) Put(nibbles_ ? (i & 1 ? value & 15 : value >> 4) : value);
      } else if (value == 0) {
        // End of line: go back to column 0 of the next row.
        x_ = 0, ++y_;
      } else if (value == 1) {
        // End of bitmap: Run clears whatever rows are still left.
        return;
      } else if (value == 2) {
        if (p + 2 > size_) DecodeFail("The bitmap's run-length data ends early");
        // A move adds two unsigned bytes to the position, one to the column and one to the row.
        x_ += bits_[p], y_ += bits_[p + 1];
        p += 2;
        // A move may stop exactly on the right or top edge; Put then drops or rejects any pixel
        // placed there.
        if (x_ > f_.Width || y_ > f_.Height) DecodeFail("A move in the bitmap's run-length data leaves the picture");
      } else {
        // Codes 3 to 255 start a literal run of that many pixels.
        p = Literal(p, value);
      }
    }
  }

  // Rows counted from the bottom, as the data runs.
  void ClearRowsBefore(int row) {
    // cleared_ counts rows from the bottom, as y_ does. Each row is zeroed once, before its first
    // pixel is written. Pixels that moves or end-of-line codes skip therefore stay transparent
    // black.
    for (; cleared_ < row; ++cleared_) {
      std::memset(out_.ScanLine(f_.Height - 1 - cleared_), 0, static_cast<size_t>(out_.RowBytes()));
    }
  }

  size_t Literal(size_t p, int count) {
    // The bytes a literal needs: RLE4 with count 5 needs 3 bytes, and RLE8 with count 3 needs 3
    // bytes.
    const size_t bytes = nibbles_ ? (count + 1) / 2 : count;
    if (p + bytes > size_) DecodeFail("The bitmap's run-length data ends early");
    for (int i = 0; i < count; ++i) {
      const uint8_t byte = bits_[p + (nibbles_ ? i / 2 : i)];
      Put(nibbles_ ? (i & 1 ? byte & 15 : byte >> 4) : byte);
    }
    // Literal data is padded to an even byte count, so both examples above advance by 4 bytes.
    return p + (bytes + 1) / 2 * 2;
  }

  // Some writers pad each row's runs to a multiple of 4 pixels: what lies beyond the row's
  // end is dropped. Beyond the last row the data is wrong.
  void Put(int index) {
    if (y_ >= f_.Height) DecodeFail("The bitmap's run-length data overruns the picture");
    if (x_ >= f_.Width) return;
    // Clears every row up to and including the current one. After a move that skips rows, those
    // rows are cleared too.
    ClearRowsBefore(y_ + 1);
    reinterpret_cast<TByteQuad*>(out_.ScanLine(f_.Height - 1 - y_))[x_++] = lut_[index];
  }

  // Both references point into the caller's objects, which must outlive the decoder.
  const TDibFormat& f_;
  const TColorLut& lut_;
  const uint8_t* bits_;
  size_t size_;
  TBitmap& out_;
  bool nibbles_;
  // x_ and y_ are the write position in the data's own row order, with the bottom row first.
  int x_ = 0;
  int y_ = 0;
  int cleared_ = 0;
};

bool AllTransparent(const TBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      // Reads the fourth byte of each pixel, so it expects a pf32bit bitmap.
      if (row[4 * x + 3] != 0) return false;
    }
  }
  return true;
}

}  // namespace

// Returns true only for uncompressed data with an alpha mask where at least one pixel has nonzero
// alpha.
bool DecodeDibPixels(const TDibFormat& format, const uint8_t* bits, size_t size, size_t fileBytes, TBitmap& out) {
  TUnpackContext context;
  context.Width = format.Width;
  context.BitCount = format.BitCount;
  if (format.BitCount <= 8) context.Lut = MakeColorLut(format.Colors);
  for (int i = 0; i < 4; ++i) context.Channels[i] = MakeChannel(format.Masks[i]);

  if (format.Compression == TDibCompression::Rle8 || format.Compression == TDibCompression::Rle4) {
    detail::CheckCostForFile(format.Width, format.Height, 0, fileBytes);
    detail::PrepareBitmapForOverwrite(format.Width, format.Height, pf32bit, out);
    TRleDecoder(format, context.Lut, bits, size, out).Run();
    // Run-length pictures never report alpha of their own.
    return false;
  }
  DecodeUncompressed(format, context, bits, size, out);
  // Without an alpha mask, every pixel already has alpha 255.
  if (format.Masks[3] == 0) return false;
  // Writers that leave the alpha bits zero mean no alpha at all.
  if (!AllTransparent(out)) return true;
  detail::MakeOpaque(out);
  return false;
}

// The header comes from a separate info block, and the file size passed on is the two blocks added
// together. The picture is decoded into a local bitmap and converted to pf24bit, so out changes
// only at the final TakeOver.
void DecodeDibBlocks(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize, TBitmap& out) {
  const TDibFormat format = ReadDibHeader(info, infoSize, infoSize);
  TBitmap picture;
  DecodeDibPixels(format, bits, bitsSize, infoSize + bitsSize, picture);
  picture.SetPixelFormat(pf24bit);
  out.TakeOver(picture);
}

}  // namespace kestrune
