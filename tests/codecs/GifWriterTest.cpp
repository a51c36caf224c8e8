/*
 * Tests the GIF writer. Bitmaps are written through an atomic file and the bytes are read back
 * with DecodeGif. Indexed 8-bit and 4-bit pictures must keep their size, indices and palette, with
 * the table padded to a power of two. Pictures GIF cannot hold must throw and leave the folder
 * empty.
 */
#include "codecs/GifWriter.h"

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "tests/support/TempFolder.h"
#include "tests/writers/WrittenFile.h"
#include "tests/writers/WrittenImages.h"

namespace kestrune {
namespace {

using namespace testing_support;

// Returns the bytes that WriteGif put in the atomic file.
std::string WrittenGif(const TBitmap& bitmap) {
  return WrittenBytes("out.gif", [&](TAtomicFile& file) { WriteGif(bitmap, file); });
}

// Gives a deterministic palette whose entries differ. For example, entry 2 is {6, 253, 2, 0}.
TPalette Colours(int entries) {
  TPalette palette;
  for (int i = 0; i < entries; ++i)
    palette.push_back({static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i), 0});
  return palette;
}

TEST(GifWriterTest, IndexedPicturesReadBackWithTheirPalette) {
  struct Case {
    int line;
    TPixelFormat format;
    int entries;
    int tableSize;  // GIF tables come in powers of two
  };
  const Case cases[] = {
      {__LINE__, pf8bit, 256, 256}, {__LINE__, pf8bit, 200, 256}, {__LINE__, pf8bit, 2, 2},
      {__LINE__, pf4bit, 16, 16},   {__LINE__, pf4bit, 5, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap(13, 7, c.format);
    std::vector<uint8_t> indices;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) {
        // For example, with 5 entries, pixel (2, 1) gets (10 + 3) % 5 = 3.
        const int index = (x * 5 + y * 3) % c.entries;
        indices.push_back(static_cast<uint8_t>(index));
        uint8_t* row = bitmap.ScanLine(y);
        if (c.format == pf8bit) {
          row[x] = static_cast<uint8_t>(index);
        } else {
          // 4-bit rows pack two pixels per byte, with even x in the high nibble. The OR keeps the
          // other nibble of the byte.
          row[x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
        }
      }
    bitmap.SetPalette(Colours(c.entries));
    const TDecodedGif gif = DecodeGif(WrittenGif(bitmap));
    EXPECT_EQ(gif.Width, 13);
    EXPECT_EQ(gif.Height, 7);
    ASSERT_EQ(gif.Palette.size(), static_cast<size_t>(c.tableSize));
    // Only the first entries are compared. With 200 entries, the table holds 256, and the 56
    // padding entries go unchecked.
    EXPECT_EQ(TPalette(gif.Palette.begin(), gif.Palette.begin() + c.entries), Colours(c.entries));
    EXPECT_EQ(gif.Indices, indices);
  }
}

TEST(GifWriterTest, PicturesGifCannotHoldRaiseAndLeaveNoFile) {
  TTempFolder folder;
  // 70000 is above 65535, the largest width that GIF's 16-bit field holds. The pf24bit picture has
  // no palette.
  TBitmap wide(70000, 1, pf8bit);
  TBitmap direct(4, 4, pf24bit);
  for (const TBitmap* picture : {&direct, &wide}) {
    TAtomicFile file(folder.File("out.gif"));
    EXPECT_THROW(WriteGif(*picture, file), EKestruneError);
  }
  // Neither failed write may leave a file or temporary behind.
  EXPECT_TRUE(folder.Entries().empty());
}

}  // namespace
}  // namespace kestrune
