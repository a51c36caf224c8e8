/*
 * Checks the PSD and PPM writers byte for byte by saving small bitmaps through a temporary atomic
 * file and reading the result back. A PSD is checked as a 40-byte header followed by planar 8-bit
 * data, with one plane per colour channel or a single plane otherwise. A PPM is checked as text,
 * with one CRLF-ended line per pixel. 24-bit rows store blue, green, red, so every test fills
 * pixels through SetPixel or raw scan-line bytes and compares the result with the expected channel
 * order.
 */
#include "codecs/ImageWriters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

using testing_support::ReadFile;
using testing_support::TTempFolder;

// Runs any writer callable into a fresh temporary folder, commits the atomic file and returns the
// bytes at its final name, so each call sees only its own output.
template <typename Writer>
std::string Written(const TBitmap& bitmap, Writer writer) {
  TTempFolder folder;
  TAtomicFile file(folder.File("out"));
  writer(bitmap, file);
  file.Commit();
  return ReadFile(folder.File("out"));
}

std::string Psd(const TBitmap& bitmap, bool grayscale = false) {
  return Written(bitmap, [grayscale](const TBitmap& b, TAtomicFile& f) { SavePsd(b, grayscale, f); });
}
std::string Ppm(const TBitmap& bitmap) {
  return Written(bitmap, [](const TBitmap& b, TAtomicFile& f) { SavePpm(b, f); });
}

// 24-bit scan lines hold each pixel as blue, green, red, so red goes to the third byte; for
// example, a red of 255 at x = 0 lands at byte 2.
void SetPixel(TBitmap& bitmap, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = bitmap.ScanLine(y) + 3 * x;
  p[0] = b, p[1] = g, p[2] = r;
}

// Builds a byte string from ints so that expected headers can hold zero bytes and values above
// 127.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(ImageWritersTest, PsdOfOneRedPixel) {
  TBitmap bitmap(1, 1, pf24bit);
  SetPixel(bitmap, 0, 0, 255, 0, 0);
  // The header is 26 listed bytes plus 14 zero bytes, which puts the pixel data at offset 40; the
  // single red pixel becomes three one-byte planes in red, green, blue order.
  const std::string expected =
      Bytes({0x38, 0x42, 0x50, 0x53, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
             0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x03}) +
      std::string(14, '\0') + Bytes({0xFF, 0x00, 0x00});
  EXPECT_EQ(Psd(bitmap), expected);
}

TEST(ImageWritersTest, PsdPlanesAreRedGreenBlueRowsFromTheTop) {
  TBitmap bitmap(300, 200, pf24bit);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) SetPixel(bitmap, x, y, x & 0xFF, y, (x + y) & 0xFF);
  const std::string psd = Psd(bitmap);
  // 180040 is 40 header bytes plus three planes of 300 × 200 = 60000 bytes.
  ASSERT_EQ(psd.size(), 180040u);
  // The eight bytes from offset 14 are the height (200) and then the width (300 = 1 × 256 + 44),
  // each as four big-endian bytes.
  EXPECT_EQ(psd.substr(14, 8), Bytes({0, 0, 0, 200, 0, 0, 1, 44}));
  const size_t plane = 300 * 200;
  for (int y : {0, 1, 199})
    for (int x : {0, 5, 299}) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      // Each plane is stored row by row from the top row, so pixel (x, y) of the red plane is at
      // 40 + 300y + x; the green and blue planes follow one and two plane lengths later.
      const size_t at = 40 + static_cast<size_t>(y) * 300 + x;
      EXPECT_EQ(static_cast<uint8_t>(psd[at]), x & 0xFF);
      EXPECT_EQ(static_cast<uint8_t>(psd[at + plane]), y);
      EXPECT_EQ(static_cast<uint8_t>(psd[at + 2 * plane]), (x + y) & 0xFF);
    }
}

TEST(ImageWritersTest, PsdOfOtherFormatsIsOnePlaneOfTheStoredBytes) {
  TBitmap grey(3, 2, pf8bit);
  const uint8_t levels[2][3] = {{0, 128, 255}, {7, 8, 9}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) grey.ScanLine(y)[x] = levels[y][x];
  // Rows of three 8-bit pixels are stored padded, and this byte sits past the width.
  grey.ScanLine(0)[3] = 0xEE;  // padding is not written
  const std::string psd = Psd(grey);
  // 46 is the 40-byte header plus 3 × 2 single-plane bytes.
  ASSERT_EQ(psd.size(), 46u);
  // Offset 12 holds the channel count, and offset 24 holds the field that is 3 in the colour file;
  // both drop to 1 here.
  EXPECT_EQ(psd.substr(12, 2), Bytes({0, 1}));
  EXPECT_EQ(psd.substr(24, 2), Bytes({0, 1}));
  EXPECT_EQ(psd.substr(40), Bytes({0, 128, 255, 7, 8, 9}));
}

// Two pixels share each byte of a 4-bit row: each is written as the grey of its palette entry.
TEST(ImageWritersTest, PsdOfAFourBitGreyPictureIsOneByteALevel) {
  TBitmap grey(3, 2, pf4bit);
  TPalette ramp;
  for (int i = 0; i < 16; ++i) ramp.push_back({static_cast<uint8_t>(17 * i), static_cast<uint8_t>(17 * i), static_cast<uint8_t>(17 * i), 0});
  grey.SetPalette(ramp);
  // The high nibble is the left pixel: row 0 unpacks to 0, 15, 7 and row 1 to 1, 2, 3, and with
  // the ramp's 17 × i these become 0, 255, 119 and 17, 34, 51. The low nibble of each row's last
  // byte lies past the width.
  const uint8_t packed[2][2] = {{0x0F, 0x70}, {0x12, 0x30}};
  for (int y = 0; y < 2; ++y) std::copy_n(packed[y], 2, grey.ScanLine(y));
  const std::string psd = Psd(grey);
  ASSERT_EQ(psd.size(), 46u);
  EXPECT_EQ(psd.substr(12, 2), Bytes({0, 1}));
  EXPECT_EQ(psd.substr(40), Bytes({0, 255, 119, 17, 34, 51}));
}

TEST(ImageWritersTest, EmptyPicturesGiveOnlyTheHeaders) {
  const TBitmap empty(0, 0, pf24bit);
  const std::string psd = Psd(empty);
  // With no pixels, the PSD is only its 40-byte header, and its height and width fields are zero.
  ASSERT_EQ(psd.size(), 40u);
  EXPECT_EQ(psd.substr(14, 8), std::string(8, '\0'));
  EXPECT_EQ(Ppm(empty), "P3\r\n0 0\r\n255\r\n");
}

TEST(ImageWritersTest, PpmIsOneRightAlignedLinePerPixel) {
  TBitmap bitmap(2, 2, pf24bit);
  SetPixel(bitmap, 0, 0, 255, 0, 0);
  SetPixel(bitmap, 1, 0, 0, 0, 0);
  SetPixel(bitmap, 0, 1, 9, 10, 99);
  SetPixel(bitmap, 1, 1, 100, 200, 255);
  // Each value is right-aligned in three columns and separated by one space, so 9, 10, 99 becomes
  // "  9  10  99".
  EXPECT_EQ(Ppm(bitmap),
            "P3\r\n2 2\r\n255\r\n"
            "255   0   0\r\n"
            "  0   0   0\r\n"
            "  9  10  99\r\n"
            "100 200 255\r\n");
}

// A 32-bit picture is written as its 24-bit conversion would be, without converting it;
// a grey PSD of it keeps the one plane of its stored bytes.
TEST(ImageWritersTest, ThirtyTwoBitPicturesAreReadAsTheirConversion) {
  TBitmap direct(5, 3, pf32bit);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 20; ++i) direct.ScanLine(y)[i] = static_cast<uint8_t>(40 * y + 7 * i);
  TBitmap converted;
  converted.Assign(direct);
  converted.SetPixelFormat(pf24bit);
  EXPECT_EQ(Psd(direct), Psd(converted));
  EXPECT_EQ(Ppm(direct), Ppm(converted));
  const std::string grey = Psd(direct, true);
  EXPECT_EQ(grey.substr(12, 2), Bytes({0, 1}));
  // A grey PSD of a 32-bit picture takes the row's first five stored bytes as they are, so whole
  // pixels are not read.
  EXPECT_EQ(grey.substr(40, 5), std::string(reinterpret_cast<const char*>(direct.ScanLine(0)), 5));
}

}  // namespace
}  // namespace kestrune
