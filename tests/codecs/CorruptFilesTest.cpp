#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <zlib.h>

#include "codecs/ImageDecoder.h"
#include "platform/ReusedMemory.h"
#include "tests/codecs/DecoderTestSupport.h"

namespace kestrune {
namespace {

// Files found by fuzzing other decoders: each fails or decodes to a sane picture, never
// crashes, hangs or leaks (the sanitizer build runs this too).
TEST(CorruptFiles, FuzzerFindingsNeverCrash) {
  int failed = 0, total = 0;
  for (const std::string& path : testing::FilesIn("fuzz")) {
    SCOPED_TRACE(path);
    TBitmap bitmap;
    std::string error;
    ++total;
    if (DecodeImageFile(path, bitmap, &error)) {
      EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
      EXPECT_LE(int64_t{bitmap.Width()} * bitmap.Height(), MaxPixelCount);
    } else {
      EXPECT_FALSE(error.empty());
      ++failed;
    }
  }
  EXPECT_GT(total, 100);
  EXPECT_GT(failed, total / 2);
}

TEST(CorruptFiles, CutOffFilesFail) {
  const char* files[] = {
      "png/pngsuite/basn2c08.png",        "png/pngsuite/basi6a08.png",
      "jpeg/jpeg-decoder/jpg-progressive.jpg", "jpeg/jpeg-decoder/jpg-gray.jpg",
      "gif/giflib/treescap-interlaced.gif", "gif/giflib/solid2.gif",
      "tiff/libtiff/rgb-3c-8b.tiff",      "tiff/libtiff/quad-tile.jpg.tiff",
      "jxr/kimageformats/testcard_gray8.jxr", "bmp/bmpsuite/g/pal8.bmp",
      "bmp/bmpsuite/g/rgb32bf.bmp",       "bmp/pillow/hopper_rle8.bmp",
      "ico/image-rs/png-32bpp-alpha.ico", "ico/pillow/hopper.ico",
  };
  for (const char* file : files) {
    const std::vector<uint8_t> bytes = testing::ReadBytes(testing::DataPath(file));
    ASSERT_FALSE(bytes.empty()) << file;
    for (size_t length : {size_t{0}, size_t{1}, bytes.size() / 8, bytes.size() / 2}) {
      SCOPED_TRACE(::testing::Message() << file << " cut to " << length << " of " << bytes.size());
      TBitmap bitmap(1, 1, pf24bit);
      std::string error;
      EXPECT_FALSE(DecodeImageMemory(bytes.data(), length, bitmap, &error));
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    }
  }
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PutBe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

struct TTiffEntry {
  uint16_t Tag, Type;
  uint32_t Value;
};

// A little-endian TIFF of one directory whose entries hold one value each; 16 zero bytes
// from offset 8 on lie before the directory for strips or tiles to point at.
std::vector<uint8_t> TiffOfEntries(const std::vector<TTiffEntry>& entries) {
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 24, 0, 0, 0};
  tiff.resize(24, 0);
  const auto put = [&tiff](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) tiff.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(static_cast<uint32_t>(entries.size()), 2);
  for (const TTiffEntry& e : entries) {
    put(e.Tag, 2), put(e.Type, 2), put(1, 4), put(e.Value, 4);
  }
  put(0, 4);
  return tiff;
}

// A GIF of two colours whose first frame, at the top left of the logical screen, holds one
// pixel of data.
std::vector<uint8_t> GifOfFrame(uint16_t screenWidth, uint16_t screenHeight, uint16_t frameWidth, uint16_t frameHeight) {
  const auto low = [](uint16_t v) { return static_cast<uint8_t>(v); };
  const auto high = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  return {'G', 'I', 'F', '8', '9', 'a', low(screenWidth), high(screenWidth), low(screenHeight), high(screenHeight),
          0x80, 0, 0, 0, 0, 0, 255, 255, 255, ',', 0, 0, 0, 0, low(frameWidth), high(frameWidth), low(frameHeight),
          high(frameHeight), 0, 2, 2, 0x44, 0x01, 0, ';'};
}

std::vector<uint8_t> GifAroundOnePixel(uint16_t width, uint16_t height) { return GifOfFrame(width, height, 1, 1); }

// Headers that ask for more pixels than the cap allows fail at once, whatever follows.
TEST(CorruptFiles, HeadersBeyondThePixelCapFail) {
  std::vector<std::vector<uint8_t>> files;
  {  // PNG: 40000 x 40000 in a valid IHDR.
    std::vector<uint8_t> png = testing::ReadBytes(testing::DataPath("png/pngsuite/basn2c08.png"));
    PutBe32(png, 16, 40000);
    PutBe32(png, 20, 40000);
    PutBe32(png, 29, Crc32(png.data() + 12, 17));
    files.push_back(png);
    // The widest PNG there can be, 16-bit RGBA: refused before the library sizes its rows.
    PutBe32(png, 16, 0x7FFFFFFF);
    PutBe32(png, 20, 1);
    png[24] = 16, png[25] = 6;
    PutBe32(png, 29, Crc32(png.data() + 12, 17));
    files.push_back(png);
  }
  {  // JPEG: the frame header says 60000 x 60000.
    std::vector<uint8_t> jpeg = testing::ReadBytes(testing::DataPath("jpeg/jpeg-decoder/jpg-gray.jpg"));
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
      if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
        jpeg[i + 5] = 0xEA, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xEA, jpeg[i + 8] = 0x60;
        break;
      }
    }
    files.push_back(jpeg);
  }
  // TIFF: one strip of 16 bytes for a 40000 x 40000 grey picture.
  files.push_back(TiffOfEntries({{256, 4, 40000}, {257, 4, 40000}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                 {273, 4, 8}, {277, 3, 1}, {278, 4, 40000}, {279, 4, 16}}));
  files.push_back(GifOfFrame(65535, 65535, 65535, 65535));
  for (const auto& file : files) {
    SCOPED_TRACE(::testing::Message() << "file " << (&file - files.data()));
    TBitmap bitmap;
    std::string error;
    EXPECT_FALSE(DecodeImageMemory(file.data(), file.size(), bitmap, &error));
    EXPECT_NE(error.find("limit"), std::string::npos) << error;
  }
}

// An 8-bit run-length BMP whose data ends the picture at once.
std::vector<uint8_t> RunLengthBmpEndingAtOnce(int32_t width, int32_t height) {
  std::vector<uint8_t> file(54 + 8);
  const auto put32 = [&file](size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
  file[0] = 'B', file[1] = 'M';
  put32(2, static_cast<uint32_t>(file.size() + 2));
  put32(10, 54 + 8);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  file[26] = 1, file[28] = 8, file[30] = 1;
  put32(46, 2);  // two colours follow
  file.push_back(0), file.push_back(1);
  return file;
}

// Leaves a block waiting for reuse that holds no zero byte, as an earlier picture would.
void LeaveDirtyMemory(size_t bytes) {
  const TMemoryBlock block(bytes, false);
  std::memset(block.Data(), 0xA5, bytes);
}

int64_t PixelsNotZero(const TBitmap& bitmap) {
  int64_t count = 0;
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) count += !(testing::PixelAt(bitmap, x, y) == TByteQuad{0, 0, 0, 0});
  }
  return count;
}

// What a picture that the file does not hold costs is bounded by the file's size; small
// pictures are always allowed, and what their files leave out is transparent black even in
// memory that an earlier picture left dirty.
TEST(CorruptFiles, PixelsTheFileDoesNotHoldAreBounded) {
  struct TCase {
    int Line;
    std::vector<uint8_t> File;
    const char* Reason;  // empty: decodes
    int64_t PixelsHeld;
  };
  const TCase cases[] = {
      {__LINE__, GifAroundOnePixel(16384, 16383), "limit for a file of 35 bytes", 0},
      {__LINE__, GifAroundOnePixel(2048, 2048), "", 1},
      {__LINE__, RunLengthBmpEndingAtOnce(16384, 16383), "limit for a file of 64 bytes", 0},
      {__LINE__, RunLengthBmpEndingAtOnce(2097279, 64), "limit for a file of 64 bytes", 0},
      {__LINE__, RunLengthBmpEndingAtOnce(2048, 2048), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line);
    LeaveDirtyMemory(size_t{2048} * 2048 * 4);
    TBitmap bitmap;
    std::string error;
    EXPECT_EQ(DecodeImageMemory(c.File.data(), c.File.size(), bitmap, &error), *c.Reason == 0) << error;
    EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
    EXPECT_EQ(PixelsNotZero(bitmap), c.PixelsHeld);
  }
}

// A PNG of 8-bit samples with the given image data.
std::vector<uint8_t> PngOf(uint32_t width, uint32_t height, uint8_t colourType, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&png](const char* type, const std::vector<uint8_t>& content) {
    const size_t start = png.size();
    png.resize(start + 8);
    PutBe32(png, start, static_cast<uint32_t>(content.size()));
    std::memcpy(png.data() + start + 4, type, 4);
    png.insert(png.end(), content.begin(), content.end());
    png.resize(png.size() + 4);
    PutBe32(png, png.size() - 4, Crc32(png.data() + start + 4, content.size() + 4));
  };
  std::vector<uint8_t> header(13);
  PutBe32(header, 0, width);
  PutBe32(header, 4, height);
  header[8] = 8, header[9] = colourType;
  chunk("IHDR", header);
  chunk("IDAT", data);
  chunk("IEND", {});
  return png;
}

// RGB whose data holds a few zero rows.
std::vector<uint8_t> PngOfFewRows(uint32_t width, uint32_t height) {
  return PngOf(width, height, 2, {0x78, 0xDA, 0xED, 0xC1, 0x31, 0x01, 0x00, 0x00, 0x00, 0xC2, 0xA0, 0xF5, 0x4F, 0x6D,
                                  0x0C, 0x1F, 0xA0, 0x00, 0x00, 0x00, 0x80, 0xB7, 0x01, 0x0F, 0xA0, 0x00, 0x01});
}

// Grey, black in every pixel.
std::vector<uint8_t> BlackGreyPng(uint32_t width, uint32_t height) {
  const std::vector<uint8_t> rows((size_t{width} + 1) * height, 0);
  std::vector<uint8_t> data(compressBound(rows.size()));
  uLongf size = data.size();
  EXPECT_EQ(compress2(data.data(), &size, rows.data(), rows.size(), 9), Z_OK);
  data.resize(size);
  return PngOf(width, height, 0, data);
}

// The most that the process has held in memory since the last reset, and the reset;
// nothing where the kernel offers either not.
std::optional<int64_t> PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) << 10;
  }
  return std::nullopt;
}

bool ResetPeakResident() {
  return std::ofstream("/proc/self/clear_refs") << "5" << std::flush && PeakResidentBytes().has_value();
}

int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The progressive test file with its first scan (DC, all components) repeated until it
// holds `scans`: every copy reads the same bits, so the file stays decodable.
std::vector<uint8_t> ProgressiveJpegWithScans(int scans) {
  const std::vector<uint8_t> jpeg = testing::ReadBytes(testing::DataPath("jpeg/jpeg-decoder/jpg-progressive.jpg"));
  constexpr size_t FirstScan = 226, SecondSegment = 267;  // its ten scans start at 226
  EXPECT_EQ(jpeg[FirstScan + 1], 0xDA);
  EXPECT_EQ(jpeg[SecondSegment + 1], 0xC4);
  std::vector<uint8_t> file(jpeg.begin(), jpeg.begin() + SecondSegment);
  for (int i = 10; i < scans; ++i) file.insert(file.end(), jpeg.begin() + FirstScan, jpeg.begin() + SecondSegment);
  file.insert(file.end(), jpeg.begin() + SecondSegment, jpeg.end());
  return file;
}

// Small files that claim much work or memory fail with their reason, or decode, at a cost
// in proportion to what they hold.
TEST(CorruptFiles, SmallFilesThatClaimMuchCostLittle) {
  struct TCase {
    int Line;
    std::vector<uint8_t> File;
    const char* Reason;  // empty: decodes
    int64_t MostPeakMiB;  // above what the process held before
  };
  // A file that claims 16000 x 16000 must not clear its gigabyte; the allowance is for what
  // the sanitizer's shadow of it costs, which is also what it adds to a picture it decodes.
  constexpr int64_t Claim = 256;
#ifdef __SANITIZE_ADDRESS__
  constexpr int64_t Shadow = 48;
#else
  constexpr int64_t Shadow = 0;
#endif
  const TCase cases[] = {
      {__LINE__, ProgressiveJpegWithScans(500), "", Claim},
      {__LINE__, ProgressiveJpegWithScans(501), "more than 500 scans", Claim},
      {__LINE__, ProgressiveJpegWithScans(5000), "more than 500 scans", Claim},
      // 16000 x 16000 grey, Deflate, in one strip or one tile that claims 1e9 bytes.
      {__LINE__, TiffOfEntries({{256, 4, 16000}, {257, 4, 16000}, {258, 3, 8}, {259, 3, 8}, {262, 3, 1},
                                {273, 4, 8}, {277, 3, 1}, {278, 4, 16000}, {279, 4, 1000000000}}),
       "strip 0 of 1000000000 bytes at offset 8 runs past the end of the file of 138 bytes", Claim},
      {__LINE__, TiffOfEntries({{256, 4, 16000}, {257, 4, 16000}, {258, 3, 8}, {259, 3, 8}, {262, 3, 1},
                                {277, 3, 1}, {322, 4, 16000}, {323, 4, 16000}, {324, 4, 8}, {325, 4, 1000000000}}),
       "tile 0 of 1000000000 bytes at offset 8 runs past the end of the file of 150 bytes", Claim},
      // The same strip as it could be, 16 bytes, though they are not Deflate data.
      {__LINE__, TiffOfEntries({{256, 4, 16000}, {257, 4, 16000}, {258, 3, 8}, {259, 3, 8}, {262, 3, 1},
                                {273, 4, 8}, {277, 3, 1}, {278, 4, 16000}, {279, 4, 16}}),
       "The TIFF data cannot be decoded", Claim},
      // 16000 x 16000 headers with the data of a few rows.
      {__LINE__, PngOfFewRows(16000, 16000), "Not enough image data", Claim},
      {__LINE__, GifOfFrame(16000, 16000, 16000, 16000), "The GIF data cannot be decoded", Claim},
      // A row of 16M grey pixels: 64 MiB of picture, and the library's two row buffers at
      // one byte a pixel, not four.
      {__LINE__, BlackGreyPng(1 << 24, 1), "", 112 + Shadow},
  };
  // Without a peak to reset, the reasons are still checked.
  bool peakMeasured = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line);
    ReleaseIdleMemory();
    const int64_t before = ResidentBytes();
    peakMeasured = peakMeasured && ResetPeakResident();
    // Twice, so that the second decode gets the memory that the first gave back.
    for (int i = 0; i < 2; ++i) {
      TBitmap bitmap;
      std::string error;
      EXPECT_EQ(DecodeImageMemory(c.File.data(), c.File.size(), bitmap, &error), *c.Reason == 0) << error;
      EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
    }
    if (peakMeasured) EXPECT_LT(*PeakResidentBytes() - before, c.MostPeakMiB << 20);
  }
  ReleaseIdleMemory();
  if (!peakMeasured) GTEST_SKIP() << "the memory each file cost is not measured: /proc/self/clear_refs cannot reset the peak";
}

}  // namespace
}  // namespace kestrune
