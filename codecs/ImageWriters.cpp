#include "codecs/ImageWriters.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {
namespace {

constexpr size_t PsdHeaderSize = 26;

void PutBigEndian(uint8_t* out, uint32_t value, int size) {
  for (int k = 0; k < size; ++k) out[k] = static_cast<uint8_t>(value >> (8 * (size - 1 - k)));
}

// Each value right-aligned in three characters, as "%3d" writes it.
std::array<std::array<char, 3>, 256> MakeDecimalTable() {
  std::array<std::array<char, 3>, 256> table{};
  for (int v = 0; v < 256; ++v) {
    table[v] = {v >= 100 ? static_cast<char>('0' + v / 100) : ' ', v >= 10 ? static_cast<char>('0' + v / 10 % 10) : ' ',
                static_cast<char>('0' + v % 10)};
  }
  return table;
}

// Row y of the plane of one byte of each pixel.
void WritePlaneRow(const TBitmap& bitmap, int y, int bytesPerPixel, int channel, std::vector<uint8_t>& buffer,
                   TAtomicFile& file) {
  const uint8_t* row = bitmap.ScanLine(y);
  for (int x = 0; x < bitmap.Width(); ++x) buffer[x] = row[bytesPerPixel * x + channel];
  file.Write(buffer.data(), static_cast<size_t>(bitmap.Width()));
}

}  // namespace

void SavePsd(const TBitmap& Bitmap, bool Grayscale, TAtomicFile& File, const TWriteProgress& Progress) {
  const int bytesPerPixel = Bitmap.PixelFormat() == pf32bit ? 4 : 3;
  const bool rgb = Bitmap.PixelFormat() == pf24bit || (Bitmap.PixelFormat() == pf32bit && !Grayscale);
  const int width = Bitmap.Width();
  std::vector<uint8_t> buffer(std::max<size_t>(PsdHeaderSize, static_cast<size_t>(width)), 0);
  uint8_t* header = buffer.data();
  std::copy_n("8BPS", 4, header);
  PutBigEndian(header + 4, 1, 2);
  PutBigEndian(header + 12, rgb ? 3 : 1, 2);
  PutBigEndian(header + 14, static_cast<uint32_t>(Bitmap.Height()), 4);
  PutBigEndian(header + 18, static_cast<uint32_t>(width), 4);
  PutBigEndian(header + 22, 8, 2);
  PutBigEndian(header + 24, rgb ? 3 : 1, 2);
  File.Write(header, PsdHeaderSize);
  // The three section lengths and the compression field: all zero.
  std::fill_n(header, PsdHeaderSize, 0);
  File.Write(header, 14);

  const int height = Bitmap.Height();
  if (rgb) {
    // The planes one after another: red, green, blue.
    WriteRowsInBands(3 * height, width, Progress, File.FileName(), [&](int32_t i) {
      WritePlaneRow(Bitmap, i % height, bytesPerPixel, 2 - i / height, buffer, File);
    });
  } else if (Bitmap.PixelFormat() == pf4bit) {
    // Two pixels share a byte: each becomes its palette entry's grey level.
    TBitmap direct;
    direct.Assign(Bitmap);
    direct.SetPixelFormat(pf24bit);
    WriteRowsInBands(height, width, Progress, File.FileName(),
                     [&](int32_t y) { WritePlaneRow(direct, y, 3, 1, buffer, File); });
  } else {
    WriteRowsInBands(height, width, Progress, File.FileName(),
                     [&](int32_t y) { File.Write(Bitmap.ScanLine(y), static_cast<size_t>(width)); });
  }
}

void SavePpm(const TBitmap& Bitmap, TAtomicFile& File, const TWriteProgress& Progress) {
  static const auto decimal = MakeDecimalTable();
  const std::string header =
      "P3\r\n" + std::to_string(Bitmap.Width()) + " " + std::to_string(Bitmap.Height()) + "\r\n255\r\n";
  File.Write(header.data(), header.size());
  // One pixel is "rrr ggg bbb" and CR LF; rows are written one by one, the file appearing
  // only once complete.
  constexpr size_t PixelText = 13;
  const int bytesPerPixel = Bitmap.PixelFormat() == pf32bit ? 4 : 3;
  std::vector<char> line(PixelText * static_cast<size_t>(Bitmap.Width()));
  WriteRowsInBands(Bitmap.Height(), Bitmap.Width(), Progress, File.FileName(), [&](int32_t y) {
    const uint8_t* row = Bitmap.ScanLine(y);
    char* out = line.data();
    for (int x = 0; x < Bitmap.Width(); ++x, out += PixelText) {
      const uint8_t* pixel = row + bytesPerPixel * x;
      std::copy_n(decimal[pixel[2]].data(), 3, out);
      out[3] = ' ';
      std::copy_n(decimal[pixel[1]].data(), 3, out + 4);
      out[7] = ' ';
      std::copy_n(decimal[pixel[0]].data(), 3, out + 8);
      out[11] = '\r';
      out[12] = '\n';
    }
    File.Write(line.data(), line.size());
  });
}

}  // namespace kestrune
