/*
 * Encodes pictures with WritePng into a temporary file through WrittenBytes, then checks the PNG
 * two ways. ParsePng reports its structure: colour type, bit depth, palette, level class and
 * per-row filters. DecodePngRGBA gives its pixels, which are compared with ExpectedRGBA. Gradient
 * builds each picture at 32 bits and converts it to the asked format. TPngWriteOptions are written
 * as {level, row filters on, greyscale wanted}, which is how the cases use them. The last two
 * tests make the encoder and then the disk fail.
 */
#include "codecs/PngWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Errors.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TempFolder.h"
#include "tests/writers/WrittenFile.h"
#include "tests/writers/WrittenImages.h"

namespace kestrune {
namespace {

using namespace testing_support;

// Returns the whole written file as a string of bytes.
std::string WrittenPng(const TBitmap& bitmap, const TPngWriteOptions& options) {
  return WrittenBytes("out.png", [&](TAtomicFile& file) { WritePng(bitmap, options, file); });
}

// Level i of n is i * 255 / (n - 1), so n must be at least 2. For 16 entries the levels step by
// 17.
TPalette Ramp(int entries) {
  TPalette ramp;
  for (int i = 0; i < entries; ++i) {
    const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
    ramp.push_back({level, level, level, 0});
  }
  return ramp;
}

// The blue value wraps through the uint8_t cast: entry 100 gets 500 - 256 = 244.
TPalette Colours(int entries) {
  TPalette palette;
  for (int i = 0; i < entries; ++i)
    palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 5), 0});
  return palette;
}

// A picture whose pixels hold a gradient (so row filters pay off), as RGBA of each pixel.
TBitmap Gradient(int width, int height, TPixelFormat format, const TPalette& palette, bool grey) {
  TBitmap bitmap(width, height, pf32bit);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = bitmap.ScanLine(y) + 4 * x;
      // For example, x = 18 and y = 4 give 126 + 12 = 138. The & 0xFF keeps larger sums in one
      // byte.
      const auto v = static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
      // Bytes are stored blue, green, red, alpha, as ExpectedRGBA's reordering shows; with grey
      // set, all three are equal.
      p[0] = v;
      p[1] = grey ? v : static_cast<uint8_t>(255 - v);
      p[2] = grey ? v : static_cast<uint8_t>(v / 2);
      p[3] = 255;
    }
  // The palette is set before SetPixelFormat, so the conversion to an indexed format happens with
  // it in place.
  if (!palette.empty()) bitmap.SetPalette(palette);
  bitmap.SetPixelFormat(format);
  return bitmap;
}

// What the file must decode to: the picture's colours, alpha as the 32-bit picture holds it.
std::vector<uint8_t> ExpectedRGBA(const TBitmap& bitmap) {
  std::vector<uint8_t> rgba;
  TBitmap direct;
  direct.Assign(bitmap);
  // Only a picture that was 32-bit carries alpha into the file; any other gets 255 after its own
  // conversion to 32 bits.
  const bool keepAlpha = bitmap.PixelFormat() == pf32bit;
  direct.SetPixelFormat(pf32bit);
  for (int y = 0; y < direct.Height(); ++y)
    for (int x = 0; x < direct.Width(); ++x) {
      const uint8_t* p = direct.ScanLine(y) + 4 * x;
      // Reorders the stored blue, green, red into red, green, blue to match what DecodePngRGBA
      // returns.
      rgba.insert(rgba.end(), {p[2], p[1], p[0], keepAlpha ? p[3] : uint8_t{255}});
    }
  return rgba;
}

TEST(PngWriterTest, ColourTypeAndDepthFollowThePicture) {
  struct Case {
    int line;
    TPixelFormat format;
    TPalette palette;
    bool greyPixels;
    bool grayscale;
    int colorType;
    int bitDepth;
  };
  // Colour types are PNG's: 0 grey, 2 truecolour, 3 palette, 6 truecolour with alpha. Greyscale
  // output is chosen only when asked and when the pixels, or for indexed pictures the palette, are
  // really grey.
  const Case cases[] = {
      {__LINE__, pf8bit, Ramp(256), true, true, 0, 8},       // greyscale step: grey levels
      {__LINE__, pf8bit, Ramp(256), true, false, 3, 8},      // not marked grey: palette kept
      {__LINE__, pf8bit, Colours(256), false, true, 3, 8},   // colour palette: indices are no levels
      {__LINE__, pf8bit, Colours(256), false, false, 3, 8},
      {__LINE__, pf4bit, Ramp(16), true, true, 0, 4},        // levels 0, 17, ... 255
      {__LINE__, pf4bit, Colours(16), false, true, 3, 4},    // re-quantised palette stays
      {__LINE__, pf4bit, Colours(16), false, false, 3, 4},
      {__LINE__, pf24bit, {}, false, false, 2, 8},
      {__LINE__, pf24bit, {}, false, true, 2, 8},            // colour pixels stay colour
      {__LINE__, pf24bit, {}, true, true, 0, 8},
      {__LINE__, pf32bit, {}, false, false, 2, 8},           // opaque: no alpha channel
      {__LINE__, pf32bit, {}, true, true, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TBitmap bitmap = Gradient(19, 5, c.format, c.palette, c.greyPixels);
    const std::string file = WrittenPng(bitmap, {6, true, c.grayscale});
    const TPngFacts facts = ParsePng(file);
    EXPECT_EQ(facts.Width, 19u);
    EXPECT_EQ(facts.Height, 5u);
    EXPECT_EQ(facts.ColorType, c.colorType);
    EXPECT_EQ(facts.BitDepth, c.bitDepth);
    // A palette chunk must appear exactly for type 3 and hold the picture's own entries.
    EXPECT_EQ(facts.HasPalette, c.colorType == 3);
    if (c.colorType == 3) {
      EXPECT_EQ(facts.Palette, c.palette);
    }
    uint32_t width = 0, height = 0;
    EXPECT_EQ(DecodePngRGBA(file, width, height), ExpectedRGBA(bitmap));
  }
}

TEST(PngWriterTest, TranslucentPixelsKeepTheirAlpha) {
  TBitmap bitmap = Gradient(8, 3, pf32bit, {}, false);
  // Sets pixel (5, 1) to alpha 17. This one translucent pixel is enough to force type 6.
  bitmap.ScanLine(1)[4 * 5 + 3] = 17;
  const std::string file = WrittenPng(bitmap, {6, true, true});
  EXPECT_EQ(ParsePng(file).ColorType, 6);
  uint32_t width = 0, height = 0;
  EXPECT_EQ(DecodePngRGBA(file, width, height), ExpectedRGBA(bitmap));
}

TEST(PngWriterTest, LevelAndFiltersAsAsked) {
  struct Case {
    int line;
    TPngWriteOptions options;
    int levelClass;
    bool anyFilter;
  };
  // Levels 0 and 1 share class 0, 2 is class 1, 6 is class 2, and 9 and 200 are class 3, so levels
  // above 9 act as the highest. With filters off, every row uses filter 0.
  const Case cases[] = {
      {__LINE__, {0, false, false}, 0, false}, {__LINE__, {1, false, false}, 0, false},
      {__LINE__, {2, true, false}, 1, true},   {__LINE__, {6, true, false}, 2, true},
      {__LINE__, {9, true, false}, 3, true},   {__LINE__, {9, false, false}, 3, false},
      {__LINE__, {200, true, false}, 3, true},
  };
  // 64 x 32 pixels of gradient give the filters rows they can improve.
  const TBitmap bitmap = Gradient(64, 32, pf24bit, {}, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TPngFacts facts = ParsePng(WrittenPng(bitmap, c.options));
    EXPECT_EQ(facts.LevelClass, c.levelClass);
    const bool anyFilter = std::any_of(facts.RowFilters.begin(), facts.RowFilters.end(), [](int f) { return f != 0; });
    EXPECT_EQ(anyFilter, c.anyFilter);
  }
}

TEST(PngWriterTest, EncoderErrorsRaiseAndLeaveNoFile) {
  // A picture 0 pixels wide cannot be encoded.
  ExpectWriteFailsNamingTheFile(
      "empty.png", [](TAtomicFile& file) { WritePng(TBitmap(0, 3, pf24bit), {6, true, false}, file); });
}

// A full disk, simulated by a file-size limit in a child process: the error gives the
// system's reason, as the other writers do.
TEST(PngWriterTest, AFullDiskSaysWhy) {
  // Level 0 without filters stores 300 x 200 x 3 = 180000 bytes of pixels uncompressed, far beyond
  // the 4096-byte limit.
  const int code = ExitCodeOnAFullDisk(4096, [] {
    TTempFolder folder;
    try {
      TAtomicFile file(folder.File("full.png"));
      WritePng(Gradient(300, 200, pf24bit, {}, false), {0, false, false}, file);
      file.Commit();
    } catch (const EKestruneError& e) {
      // The child exits 3 when the message holds EFBIG's text, 4 for any other message, and 0 if
      // nothing was thrown.
      return std::string(e.what()).find(std::strerror(EFBIG)) != std::string::npos ? 3 : 4;
    }
    return 0;
  });
  EXPECT_EQ(code, 3);
}

}  // namespace
}  // namespace kestrune
