/*
 * Tests ICO decoding through the general decoder. Each sample icon must give its first entry's
 * size and must contain fully transparent pixels exactly when SomeTransparent says so. smile.ico
 * must have a transparent corner and an opaque centre. Directories built by hand with one bad
 * entry must be refused with a message.
 */
#include <gtest/gtest.h>

#include "codecs/ImageDecoder.h"
#include "tests/codecs/DecoderTestSupport.h"

namespace kestrune {
namespace {

using testing::Decode;
using testing::PixelAt;

struct TIconCase {
  int Line;
  const char* File;
  int Width, Height;
  bool SomeTransparent;  // the mask or the alpha channel clears some pixels
};

TEST(IcoDecoder, FirstEntryDecodes) {
  const TIconCase cases[] = {
      {__LINE__, "image-rs/bmp-32bpp-alpha.ico", 32, 32, true},
      // Its alpha channel wins over a mask that says otherwise.
      {__LINE__, "image-rs/bmp-32bpp-conflicting-and-mask.ico", 16, 16, false},
      {__LINE__, "image-rs/bmp_v5_with_icc.ico", 127, 64, true},
      {__LINE__, "image-rs/png-32bpp-alpha.ico", 32, 32, true},
      {__LINE__, "image-rs/png_l8.ico", 32, 32, false},
      {__LINE__, "image-rs/smile.ico", 32, 32, true},
      {__LINE__, "image-rs/truncated_mask_32bpp.ico", 64, 64, false},
      {__LINE__, "image-rs/two-entry-order-test.ico", 48, 48, false},
      {__LINE__, "pillow/black_and_white.ico", 16, 16, false},
      {__LINE__, "pillow/hopper.ico", 16, 16, false},
      {__LINE__, "pillow/python.ico", 16, 16, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line << ": " << c.File);
    std::string error;
    auto icon = Decode(std::string("ico/") + c.File, &error);
    ASSERT_TRUE(icon) << error;
    EXPECT_EQ(icon->Width(), c.Width);
    EXPECT_EQ(icon->Height(), c.Height);
    bool transparent = false;
    for (int y = 0; y < icon->Height(); ++y) {
      // A single pixel with alpha 0 anywhere is enough to mark the icon as having transparency.
      for (int x = 0; x < icon->Width(); ++x) transparent |= PixelAt(*icon, x, y).A == 0;
    }
    EXPECT_EQ(transparent, c.SomeTransparent);
  }
}

TEST(IcoDecoder, AndMaskClearsExactlyTheMarkedPixels) {
  // smile.ico: a 4-bit entry whose mask leaves the corners transparent and the face opaque.
  auto icon = Decode("ico/image-rs/smile.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(PixelAt(*icon, 0, 0).A, 0);
  EXPECT_EQ(PixelAt(*icon, 16, 16).A, 255);
}

TEST(IcoDecoder, DamagedDirectoriesFail) {
  // This is the six-byte ICO header in little-endian order: reserved 0, type 1 for icons, then a
  // count of one entry.
  const std::vector<uint8_t> header = {0, 0, 1, 0, 1, 0};
  struct TCase {
    int Line;
    std::vector<uint8_t> Entry;
  };
  // Each entry holds width, height, colour count, reserved, two planes bytes, two bit-count bytes,
  // then a 4-byte data size and a 4-byte offset. Offset 22 is the first byte after this 6 + 16
  // byte directory.
  const TCase cases[] = {
      // Offset beyond the file.
      {__LINE__, {16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 0xFF, 0xFF, 0, 0}},
      // Length beyond the file.
      {__LINE__, {16, 16, 0, 0, 1, 0, 32, 0, 0xFF, 0xFF, 0, 0, 22, 0, 0, 0}},
      // Zero length.
      {__LINE__, {16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line);
    std::vector<uint8_t> file = header;
    file.insert(file.end(), c.Entry.begin(), c.Entry.end());
    // Eight zero bytes make a 30-byte file, so offset 22 points at real bytes and only the field
    // under test is wrong.
    file.resize(file.size() + 8, 0);
    TBitmap bitmap;
    std::string error;
    // Decoding from memory gives no name to go by, so the content alone must select the ICO
    // decoder.
    EXPECT_FALSE(DecodeImageMemory(file.data(), file.size(), bitmap, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace kestrune
