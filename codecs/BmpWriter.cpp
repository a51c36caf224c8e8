/*
 * Writes a picture as an uncompressed BMP. The two headers and any colour table are gathered
 * little-endian in a byte buffer and written in one call. Each row then goes straight from the
 * bitmap to the file in progress bands.
 */
#include "codecs/BmpWriter.h"

#include <cstdint>
#include <vector>

#include "codecs/WriterPalette.h"

namespace kestrune {
namespace {

constexpr uint32_t FileHeaderSize = 14;
constexpr uint32_t InfoHeaderSize = 40;

class THeaderBytes {
 public:
  void U16(uint32_t v) { Put(v, 2); }
  void U32(uint32_t v) { Put(v, 4); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  // Appends the low `size` bytes of v, least significant first.
  void Put(uint32_t v, int size) {
    for (int k = 0; k < size; ++k) bytes_.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  std::vector<uint8_t> bytes_;
};

}  // namespace

void WriteBmp(const TBitmap& Bitmap, TAtomicFile& File, const TWriteProgress& Progress) {
  const TPalette palette = IsIndexed(Bitmap.PixelFormat()) ? WriterPalette(Bitmap) : TPalette{};
  const auto tableSize = static_cast<uint32_t>(4 * palette.size());
  const auto imageSize = static_cast<uint32_t>(Bitmap.RowBytes() * Bitmap.Height());
  const uint32_t dataOffset = FileHeaderSize + InfoHeaderSize + tableSize;

  THeaderBytes header;
  // 'B' sits in the low byte, so it is written first and the file starts with B, then M.
  header.U16('B' | 'M' << 8);
  header.U32(dataOffset + imageSize);
  header.U32(0);
  header.U32(dataOffset);
  header.U32(InfoHeaderSize);
  header.U32(static_cast<uint32_t>(Bitmap.Width()));
  header.U32(static_cast<uint32_t>(Bitmap.Height()));  // positive: rows from the bottom up
  header.U16(1);
  header.U16(static_cast<uint32_t>(BitsPerPixel(Bitmap.PixelFormat())));
  header.U32(0);  // uncompressed
  header.U32(imageSize);
  header.U32(0);
  header.U32(0);
  header.U32(static_cast<uint32_t>(palette.size()));
  header.U32(0);
  // Each entry takes four bytes, the last zero, which matches tableSize of 4 per entry.
  for (const TByteQuad& entry : palette) header.U32(entry.B | entry.G << 8 | entry.R << 16);
  File.Write(header.Bytes().data(), header.Bytes().size());

  const int height = Bitmap.Height();
  WriteRowsInBands(height, Bitmap.Width(), Progress, File.FileName(), [&](int32_t i) {
    File.Write(Bitmap.ScanLine(height - 1 - i), static_cast<size_t>(Bitmap.RowBytes()));
  });
}

}  // namespace kestrune
