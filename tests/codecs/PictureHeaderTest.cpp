#include "codecs/PictureHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/codecs/DecoderTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

using testing::DataPath;
using testing::FilesIn;
using testing::ReadBytes;

using TBytes = std::vector<uint8_t>;

void Put16(TBytes& b, size_t at, uint32_t v, bool big) {
  b[at + (big ? 1 : 0)] = static_cast<uint8_t>(v);
  b[at + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
}

void Put32(TBytes& b, size_t at, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) b[at + (big ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
}

TBytes Png(uint32_t width, uint32_t height) {
  TBytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  b.resize(33);
  Put32(b, 16, width, true);
  Put32(b, 20, height, true);
  return b;
}

// An APP1 segment of the given length before the frame header of three components, and
// after it the header of a first scan of the first scanComponents of them.
TBytes Jpeg(uint32_t width, uint32_t height, uint8_t frame = 0xC0, size_t appLength = 16, uint8_t scanComponents = 3) {
  TBytes b = {0xFF, 0xD8, 0xFF, 0xE1};
  b.resize(6 + appLength - 2);
  Put16(b, 4, static_cast<uint32_t>(appLength), true);
  const TBytes sof = {0xFF, 0xFF, frame, 0, 17, 8, 0, 0, 0, 0, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  const size_t at = b.size();
  b.insert(b.end(), sof.begin(), sof.end());
  Put16(b, at + 6, height, true);
  Put16(b, at + 8, width, true);
  const TBytes sos = {0xFF, 0xDA, 0, static_cast<uint8_t>(6 + 2 * scanComponents), scanComponents};
  b.insert(b.end(), sos.begin(), sos.end());
  for (uint8_t i = 1; i <= scanComponents; ++i) b.insert(b.end(), {i, 0});
  b.insert(b.end(), {0, 63, 0});
  return b;
}

TBytes Gif(uint32_t screenW, uint32_t screenH, uint32_t left, uint32_t top, uint32_t w, uint32_t h) {
  TBytes b = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};  // two colours
  Put16(b, 6, screenW, false);
  Put16(b, 8, screenH, false);
  const TBytes comment = {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0};
  b.insert(b.end(), comment.begin(), comment.end());
  const size_t at = b.size();
  b.resize(at + 10);
  b[at] = 0x2C;
  Put16(b, at + 1, left, false);
  Put16(b, at + 3, top, false);
  Put16(b, at + 5, w, false);
  Put16(b, at + 7, h, false);
  return b;
}

TBytes Bmp(uint32_t headerSize, int32_t width, int32_t height) {
  TBytes b(14 + 40, 0);
  b[0] = 'B', b[1] = 'M';
  Put32(b, 14, headerSize, false);
  if (headerSize == 12) {
    Put16(b, 18, static_cast<uint32_t>(width), false);
    Put16(b, 20, static_cast<uint32_t>(height), false);
  } else {
    Put32(b, 18, static_cast<uint32_t>(width), false);
    Put32(b, 22, static_cast<uint32_t>(height), false);
  }
  return b;
}

TBytes Ico(const TBytes& entry) {
  TBytes b(22, 0);
  b[2] = 1, b[4] = 1;
  Put32(b, 14, static_cast<uint32_t>(entry.size()), false);
  Put32(b, 18, 22, false);
  b.insert(b.end(), entry.begin(), entry.end());
  return b;
}

TBytes IcoDib(int32_t width, int32_t storedHeight) {
  TBytes dib(40, 0);
  Put32(dib, 0, 40, false);
  Put32(dib, 4, static_cast<uint32_t>(width), false);
  Put32(dib, 8, static_cast<uint32_t>(storedHeight), false);
  return Ico(dib);
}

// The directory after some other entry; Type 3 is a short, 4 a long.
TBytes Tiff(bool big, uint32_t width, uint32_t height, uint32_t type = 4) {
  TBytes b(8 + 2 + 3 * 12 + 4, 0);
  b[0] = b[1] = big ? 'M' : 'I';
  Put16(b, 2, 42, big);
  Put32(b, 4, 8, big);
  Put16(b, 8, 3, big);
  const uint32_t tags[3][2] = {{254, 0}, {256, width}, {257, height}};
  for (int i = 0; i < 3; ++i) {
    const size_t entry = 10 + 12 * static_cast<size_t>(i);
    Put16(b, entry, tags[i][0], big);
    Put16(b, entry + 2, type, big);
    Put32(b, entry + 4, 1, big);
    if (type == 3) Put16(b, entry + 8, tags[i][1], big);
    else Put32(b, entry + 8, tags[i][1], big);
  }
  return b;
}

TBytes BigTiff(uint32_t width, uint32_t height) {
  TBytes b(16 + 8 + 2 * 20 + 8, 0);
  b[0] = b[1] = 'I';
  Put16(b, 2, 43, false);
  Put16(b, 4, 8, false);
  Put32(b, 8, 16, false);
  b[16] = 2;
  const uint32_t tags[2][2] = {{256, width}, {257, height}};
  for (int i = 0; i < 2; ++i) {
    const size_t entry = 24 + 20 * static_cast<size_t>(i);
    Put16(b, entry, tags[i][0], false);
    Put16(b, entry + 2, 16, false);
    b[entry + 4] = 1;
    Put32(b, entry + 12, tags[i][1], false);
  }
  return b;
}

// A JPEG XR container whose one directory entry is the image offset, then the image
// header: signature, four bytes of flags and the sizes less one, in 16 bits with the short
// header's flag, else in 32.
TBytes Jxr(uint32_t width, uint32_t height, bool shortHeader = true) {
  TBytes b = {'I', 'I', 0xBC, 0x01};
  b.resize(26);
  Put32(b, 4, 8, false);
  Put16(b, 8, 1, false);
  Put16(b, 10, 0xBCC0, false);
  Put16(b, 12, 4, false);
  Put32(b, 14, 1, false);
  Put32(b, 18, 26, false);
  for (const char c : std::string("WMPHOTO", 8)) b.push_back(static_cast<uint8_t>(c));
  b.insert(b.end(), {0x11, 0x45, static_cast<uint8_t>(shortHeader ? 0xC0 : 0x40), 0x71});
  const size_t sizes = b.size();
  b.resize(sizes + (shortHeader ? 4 : 8) + 16);
  if (shortHeader) {
    Put16(b, sizes, width - 1, true);
    Put16(b, sizes + 2, height - 1, true);
  } else {
    Put32(b, sizes, width - 1, true);
    Put32(b, sizes + 4, height - 1, true);
  }
  return b;
}

TBytes Cut(TBytes b, size_t size) {
  b.resize(size);
  return b;
}

TBytes Changed(TBytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

TEST(PictureHeaderTest, ReadsTheSizeOfEachFormatAndNothingOfDamagedHeaders) {
  struct TCase {
    int Line;
    TBytes File;
    bool Known;
    int32_t Width, Height;
  };
  const TCase cases[] = {
      {__LINE__, Png(640, 480), true, 640, 480},
      {__LINE__, Cut(Png(640, 480), 23), false, 0, 0},
      {__LINE__, Changed(Png(640, 480), 12, 'X'), false, 0, 0},  // first chunk not IHDR
      {__LINE__, Png(0, 480), false, 0, 0},
      {__LINE__, Png(0x80000000u, 1), false, 0, 0},
      {__LINE__, Png(16384, 16384), true, 16384, 16384},
      {__LINE__, Png(16384, 16385), false, 0, 0},  // beyond the pixel cap
      {__LINE__, Jpeg(12000, 9000), true, 12000, 9000},
      {__LINE__, Jpeg(1, 1, 0xC2, 60000), true, 1, 1},  // far behind a long segment
      {__LINE__, Jpeg(300, 200, 0xC1), true, 300, 200},
      {__LINE__, Jpeg(300, 0), false, 0, 0},        // the height comes later
      {__LINE__, Jpeg(300, 200, 0xC4), false, 0, 0},  // a table, then no frame
      {__LINE__, Cut(Jpeg(300, 200), 26), false, 0, 0},
      {__LINE__, Changed(Jpeg(300, 200), 5, 1), true, 300, 200},  // a length below 2 holds nothing
      {__LINE__, Changed(Jpeg(300, 200), 20, 0), true, 300, 200},  // bytes that are no marker are skipped
      {__LINE__, Changed(Jpeg(300, 200), 4, 0xFF), false, 0, 0},  // a segment beyond the end
      {__LINE__, Gif(100, 50, 0, 0, 100, 50), true, 100, 50},
      {__LINE__, Gif(100, 50, 90, 40, 30, 20), true, 120, 60},  // the frame grows the canvas
      {__LINE__, Cut(Gif(100, 50, 0, 0, 100, 50), 28), false, 0, 0},
      {__LINE__, Changed(Gif(100, 50, 0, 0, 100, 50), 19, 0x3B), false, 0, 0},  // ends before a frame
      {__LINE__, Gif(100, 50, 0, 0, 0, 50), false, 0, 0},
      {__LINE__, Bmp(40, 320, -240), true, 320, 240},
      {__LINE__, Bmp(124, 320, 240), true, 320, 240},
      {__LINE__, Bmp(12, 65535, 2), true, 65535, 2},
      {__LINE__, Bmp(40, -320, 240), false, 0, 0},
      {__LINE__, Bmp(8, 320, 240), false, 0, 0},
      {__LINE__, Cut(Bmp(40, 320, 240), 25), false, 0, 0},
      {__LINE__, IcoDib(48, 96), true, 48, 48},
      {__LINE__, Ico(Png(256, 256)), true, 256, 256},
      {__LINE__, Cut(IcoDib(48, 96), 30), false, 0, 0},
      {__LINE__, Changed(IcoDib(48, 96), 19, 0x7F), false, 0, 0},  // the entry lies outside the file
      {__LINE__, Tiff(false, 1000, 700), true, 1000, 700},
      {__LINE__, Tiff(true, 1000, 700, 3), true, 1000, 700},
      {__LINE__, Tiff(false, 1000, 700, 2), false, 0, 0},  // text is no size
      {__LINE__, Cut(Tiff(true, 1000, 700), 40), false, 0, 0},
      {__LINE__, Changed(Tiff(false, 1000, 700), 7, 0x7F), false, 0, 0},  // directory outside the file
      {__LINE__, BigTiff(5000, 4000), true, 5000, 4000},
      {__LINE__, {'I', 'I', 0xBC, 0x01, 0, 0, 0, 0}, false, 0, 0},
      {__LINE__, Jxr(32, 200), true, 32, 200},
      {__LINE__, Changed(Jxr(32, 200), 3, 0x00), true, 32, 200},  // the older version byte
      {__LINE__, Jxr(70000, 3, false), true, 70000, 3},
      {__LINE__, Jxr(40000, 40000, false), false, 0, 0},  // beyond the pixel cap
      {__LINE__, Changed(Jxr(32, 200), 10, 0xC1), false, 0, 0},  // no image offset
      {__LINE__, Changed(Jxr(32, 200), 12, 11), false, 0, 0},    // an offset of another type
      {__LINE__, Changed(Jxr(32, 200), 18, 200), false, 0, 0},  // image outside the file
      {__LINE__, Changed(Jxr(32, 200), 26, 'X'), false, 0, 0},  // no image header there
      {__LINE__, Cut(Jxr(32, 200), 38), false, 0, 0},
      {__LINE__, {'P', '6', '\n'}, false, 0, 0},
      {__LINE__, {}, false, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    const TPictureHeader header = ReadPictureHeader(c.File.data(), c.File.size());
    EXPECT_EQ(header.Known, c.Known);
    EXPECT_EQ(header.Width, c.Width);
    EXPECT_EQ(header.Height, c.Height);
  }
}

// A frame of several scans is decoded through every coefficient of the picture: a
// progressive one, or one whose first scan leaves out components.
TEST(PictureHeaderTest, JpegOfSeveralScansCountsItsCoefficients) {
  // Luma at 2 x 2 and two chroma planes at 1 x 1: 1600 x 1200 has 200 x 150 luma blocks
  // and 100 x 75 of each chroma plane, 64 two-byte coefficients each.
  constexpr uint64_t coefficients = (200u * 150 + 2 * 100 * 75) * 128;
  const struct {
    int Line;
    TBytes File;
    uint64_t Bytes;
  } cases[] = {
      {__LINE__, Jpeg(1600, 1200, 0xC2), coefficients},
      {__LINE__, Jpeg(1600, 1200, 0xC0, 16, 1), coefficients},
      {__LINE__, Jpeg(1600, 1200, 0xC0, 16, 3), 0},
      {__LINE__, Jpeg(1600, 1200, 0xC1, 16, 3), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(ReadPictureHeader(c.File.data(), c.File.size()).DecoderBytes, c.Bytes);
  }
  // 63744 x 4187 of four components, two of them at 2 x 2, with a first scan of three.
  const TPictureHeader header = ReadPictureHeader(DataPath("fuzz/regressions/jpeg-frame-without-tables.jpg"));
  EXPECT_EQ(header.DecoderBytes, (2 * 7968u * 524 + 2 * 3984u * 262) * 128);
}

// The file, the picture as decoded and, through 32 bits, as converted.
TEST(PictureHeaderTest, DecodeBytesCountTheFileThePicturesAndTheDecodersOwn) {
  const TBytes baseline = Jpeg(1001, 10);
  const TBytes progressive = Jpeg(1001, 10, 0xC2);
  const TBytes png = Png(1001, 10);
  struct TCase {
    int Line;
    const TBytes& File;
    TPixelFormat Format;
    uint64_t Bytes;
  };
  const TCase cases[] = {
      {__LINE__, baseline, pf24bit, 3004 * 10},
      {__LINE__, baseline, pf32bit, 4004 * 10},
      {__LINE__, progressive, pf24bit, 3004 * 10 + (126 * 2 + 2 * 63 * 1) * 128},
      {__LINE__, png, pf32bit, 4004 * 10},
      {__LINE__, png, pf24bit, 4004 * 10 + 3004 * 10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(DecodeBytes(ReadPictureHeader(c.File.data(), c.File.size()), c.Format), c.File.size() + c.Bytes);
  }
}

// Whatever the header says, the decoder gives: every readable test file agrees.
TEST(PictureHeaderTest, EveryDecodedTestFileHasTheSizeItsHeaderGives) {
  int known = 0;
  for (const char* folder : {"bmp", "gif", "ico", "jpeg", "png", "tiff", "jxr", "fuzz"}) {
    for (const std::string& path : FilesIn(folder)) {
      SCOPED_TRACE(path);
      TBitmap picture;
      const TPictureHeader header = ReadPictureHeader(path);
      const TBytes bytes = ReadBytes(path);
      const TPictureHeader inMemory = ReadPictureHeader(bytes.data(), bytes.size());
      EXPECT_EQ(header.Known, inMemory.Known);
      EXPECT_EQ(header.Width, inMemory.Width);
      EXPECT_EQ(header.FileBytes, bytes.size());
      if (!DecodeImageFile(path, picture, nullptr)) continue;
      // The budget holds a JPEG XR picture's share before its helper starts.
      if (path.ends_with(".jxr")) {
        EXPECT_TRUE(header.Known);
      }
      if (!header.Known) continue;
      ++known;
      EXPECT_EQ(header.Width, picture.Width());
      EXPECT_EQ(header.Height, picture.Height());
    }
  }
  EXPECT_GT(known, 20);
}

TEST(PictureHeaderTest, FilesThatCannotBeReadAreNotKnown) {
  testing_support::TTempFolder folder;
  EXPECT_FALSE(ReadPictureHeader(folder.File("missing.png")).Known);
  EXPECT_FALSE(ReadPictureHeader(folder.Path().string()).Known);
}

}  // namespace
}  // namespace kestrune
