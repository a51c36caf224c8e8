#include "imageio/ImageSaver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Errors.h"
#include "platform/ParallelUtils.h"
#include "platform/ReusedMemory.h"
#include "tests/support/FullDisk.h"
#include "tests/support/MemoryLimit.h"
#include "tests/support/TempFolder.h"
#include "tests/writers/WrittenImages.h"

namespace kestrune {
namespace {

using namespace testing_support;

TPalette GreyRamp(int entries = 256) {
  TPalette ramp;
  for (int i = 0; i < entries; ++i) {
    const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
    ramp.push_back({level, level, level, 0});
  }
  return ramp;
}

TBitmap ColourPicture(int width, int height) {
  TBitmap bitmap(width, height, pf24bit);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = bitmap.ScanLine(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x * 9), p[1] = static_cast<uint8_t>(y * 13), p[2] = static_cast<uint8_t>(200 - x);
    }
  return bitmap;
}

// Pixels that no encoder can squeeze into a few kilobytes.
TBitmap NoisePicture(int width, int height) {
  TBitmap bitmap(width, height, pf24bit);
  uint32_t seed = 1;
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < 3 * width; ++i) bitmap.ScanLine(y)[i] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  return bitmap;
}

// An 8-bit picture as the greyscale step leaves it: index = grey level.
TBitmap GreyPicture(int width, int height) {
  TBitmap bitmap(width, height, pf8bit);
  bitmap.SetPalette(GreyRamp());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap.ScanLine(y)[x] = static_cast<uint8_t>(x * 16 + y);
  return bitmap;
}

// An 8-bit picture with an exact colour palette.
TBitmap PalettePicture() {
  TBitmap bitmap(3, 1, pf8bit);
  bitmap.SetPalette({{0, 0, 255, 0}, {0, 255, 0, 0}, {9, 99, 100, 0}});
  bitmap.ScanLine(0)[0] = 0, bitmap.ScanLine(0)[1] = 1, bitmap.ScanLine(0)[2] = 2;
  return bitmap;
}

class ImageSaverFiles : public testing::Test {
 protected:
  std::string Save(const std::string& name, TBitmap& bitmap, const TSaveOptions& options = {},
                   TSaveResult expected = srSaved) {
    EXPECT_EQ(SaveImage(folder_.File(name), bitmap, options), expected);
    return ReadFile(folder_.File(name));
  }
  std::string Save(const std::string& name, TBitmap&& bitmap, const TSaveOptions& options = {},
                   TSaveResult expected = srSaved) {
    return Save(name, bitmap, options, expected);
  }
  TTempFolder folder_;
};

TEST_F(ImageSaverFiles, TheExtensionChoosesTheWriterInAnyCase) {
  struct Case {
    int line;
    std::string name;
    std::string signature;  // empty: no writer, nothing written
  };
  const Case cases[] = {
      {__LINE__, "a.bmp", "BM"},          {__LINE__, "b.BMP", "BM"},
      {__LINE__, "c.jpg", "\xFF\xD8\xFF"}, {__LINE__, "d.Jpg", "\xFF\xD8\xFF"},
      {__LINE__, "e.JPEG", "\xFF\xD8\xFF"}, {__LINE__, "f.jfif", "\xFF\xD8\xFF"},
      {__LINE__, "g.JfIf", "\xFF\xD8\xFF"}, {__LINE__, "h.png", "\x89PNG"},
      {__LINE__, "i.PNG", "\x89PNG"},     {__LINE__, "j.gif", "GIF8"},
      {__LINE__, "k.Gif", "GIF8"},        {__LINE__, "l.ppm", "P3\r\n"},
      {__LINE__, "m.PNM", "P3\r\n"},      {__LINE__, "n.psd", "8BPS"},
      {__LINE__, "o.PSD", "8BPS"},        {__LINE__, "p.tif", ""},
      {__LINE__, "q.txt", ""},            {__LINE__, "noextension", ""},
      {__LINE__, "r.png8", ""},           {__LINE__, "s.jpg.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TBitmap bitmap = ColourPicture(5, 4);
    const TSaveResult result = SaveImage(folder_.File(c.name), bitmap, {});
    EXPECT_EQ(result, c.signature.empty() ? srNoWriter : srSaved);
    EXPECT_EQ(ReadFile(folder_.File(c.name)).substr(0, c.signature.size()), c.signature);
  }
  // Only the written files, and no temporary ones.
  EXPECT_EQ(folder_.Entries().size(), 15u);
  TBitmap bitmap = ColourPicture(2, 2);
  EXPECT_EQ(SaveImage(folder_.File("dotted.d/name"), bitmap, {}), srNoWriter);
}

TEST_F(ImageSaverFiles, JpegQualityIsTheLowByte) {
  struct Case {
    int line;
    int32_t jpegQuality;
    int quality;
  };
  const Case cases[] = {{__LINE__, 80, 80}, {__LINE__, 300, 44}, {__LINE__, 0, 1}, {__LINE__, 256 + 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TSaveOptions options;
    options.JpegQuality = c.jpegQuality;
    const TJpegFacts facts = ParseJpeg(Save("q.jpg", ColourPicture(16, 16), options));
    ASSERT_FALSE(facts.LuminanceTable.empty());
    EXPECT_EQ(facts.LuminanceTable[0], ExpectedFirstLuminanceEntry(c.quality));
  }
}

TEST_F(ImageSaverFiles, ProgressiveAndGreyscaleJpeg) {
  TSaveOptions options;
  options.ProgressiveJpeg = true;
  options.Grayscale = true;
  const TJpegFacts facts = ParseJpeg(Save("g.jpg", GreyPicture(16, 16), options));
  EXPECT_EQ(facts.FrameMarker, 0xC2);
  EXPECT_EQ(facts.Components, 1);
  const TJpegFacts plain = ParseJpeg(Save("c.jpg", ColourPicture(16, 16)));
  EXPECT_EQ(plain.FrameMarker, 0xC0);
  EXPECT_EQ(plain.Components, 3);
}

TEST_F(ImageSaverFiles, PngCompressGivesLevelAndFilters) {
  struct Case {
    int line;
    int32_t pngCompress;
    int levelClass;
    bool anyFilter;
  };
  const Case cases[] = {
      {__LINE__, 0, 0, false}, {__LINE__, 1, 0, false}, {__LINE__, 2, 1, true}, {__LINE__, 9, 3, true},
      {__LINE__, 256 + 1, 0, true},  // level from the low byte, filters from the whole value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TSaveOptions options;
    options.PngCompress = c.pngCompress;
    const TPngFacts facts = ParsePng(Save("p.png", ColourPicture(40, 30), options));
    EXPECT_EQ(facts.LevelClass, c.levelClass);
    EXPECT_EQ(std::any_of(facts.RowFilters.begin(), facts.RowFilters.end(), [](int f) { return f != 0; }), c.anyFilter);
  }
}

TEST_F(ImageSaverFiles, GreyscalePngDropsThePaletteOfAGreyPicture) {
  TSaveOptions grey;
  grey.Grayscale = true;
  const TPngFacts greyFacts = ParsePng(Save("grey.png", GreyPicture(6, 4), grey));
  EXPECT_EQ(greyFacts.ColorType, 0);
  EXPECT_EQ(greyFacts.BitDepth, 8);
  EXPECT_FALSE(greyFacts.HasPalette);
  const TPngFacts colourFacts = ParsePng(Save("colour.png", PalettePicture()));
  EXPECT_EQ(colourFacts.ColorType, 3);
  EXPECT_EQ(colourFacts.Palette, PalettePicture().Palette());
}

TEST_F(ImageSaverFiles, PpmExpandsPaletteColours) {
  TBitmap bitmap = PalettePicture();
  EXPECT_EQ(Save("p.ppm", bitmap), "P3\r\n3 1\r\n255\r\n255   0   0\r\n  0 255   0\r\n100  99   9\r\n");
  EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
  EXPECT_FALSE(bitmap.HasPalette());
}

TEST_F(ImageSaverFiles, PsdChannelsFollowTheGreyscaleFlag) {
  TSaveOptions grey;
  grey.Grayscale = true;
  const std::string greyPsd = Save("g.psd", GreyPicture(4, 2), grey);
  EXPECT_EQ(BigEndian(greyPsd, 12, 2), 1u);
  EXPECT_EQ(greyPsd.size(), 40u + 8);
  EXPECT_EQ(static_cast<uint8_t>(greyPsd[40 + 4 + 3]), 3 * 16 + 1);
  const std::string colourPsd = Save("c.psd", PalettePicture());
  EXPECT_EQ(BigEndian(colourPsd, 12, 2), 3u);
  EXPECT_EQ(colourPsd.substr(40), std::string("\xFF\x00\x64\x00\xFF\x63\x00\x00\x09", 9));
}

TEST_F(ImageSaverFiles, BmpKeepsThePixelFormat) {
  TBitmap bitmap(3, 2, pf32bit);
  bitmap.ScanLine(0)[3] = 77;
  const TDecodedBmp bmp = DecodeBmp(Save("a.bmp", bitmap));
  EXPECT_EQ(bmp.BitCount, 32);
  EXPECT_EQ(static_cast<uint8_t>(bmp.RowsFromTop[0][3]), 77);
  EXPECT_EQ(DecodeBmp(Save("g.bmp", GreyPicture(5, 5))).BitCount, 8);
}

// Reduced in place, without a copy: nothing reads the picture after its file.
TEST_F(ImageSaverFiles, GifOfADirectColourPictureIsReducedToAPalette) {
  const TBitmap bitmap = ColourPicture(20, 10);
  TBitmap reduced;
  reduced.Assign(bitmap);
  const TDecodedGif gif = DecodeGif(Save("a.gif", reduced));
  EXPECT_EQ(reduced.PixelFormat(), pf8bit);
  EXPECT_EQ(Save("b.gif", reduced), ReadFile(folder_.File("a.gif")));  // the same file once more
  ASSERT_EQ(gif.Indices.size(), 200u);
  // Every pixel comes out near its colour.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      const uint8_t* p = bitmap.ScanLine(y) + 3 * x;
      const TByteQuad c = gif.Palette.at(gif.Indices[y * 20 + x]);
      EXPECT_LE(std::abs(c.B - p[0]) + std::abs(c.G - p[1]) + std::abs(c.R - p[2]), 24);
    }
}

TEST_F(ImageSaverFiles, KeepExistingNeverReplacesAFile) {
  WriteFile(folder_.File("a.png"), "old");
  TSaveOptions keep;
  keep.KeepExisting = true;
  EXPECT_EQ(Save("a.png", ColourPicture(3, 3), keep, srFileExists), "old");
  EXPECT_EQ(Save("b.png", ColourPicture(3, 3), keep).substr(0, 4), "\x89PNG");
  EXPECT_EQ(Save("a.png", ColourPicture(3, 3)).substr(0, 4), "\x89PNG");
  EXPECT_EQ(folder_.Entries(), (std::vector<std::string>{"a.png", "b.png"}));
}

// Encoded ahead and named at its turn, a picture is the file that SaveImage writes; a
// taken name leaves it for the next free one.
TEST_F(ImageSaverFiles, AnEncodedPictureIsWrittenAsSaveImageWritesIt) {
  TSaveOptions keep;
  keep.KeepExisting = true;
  for (const char* name : {"a.bmp", "a.jpg", "a.png", "a.gif", "a.ppm", "a.psd"}) {
    SCOPED_TRACE(name);
    TBitmap saved = NoisePicture(30, 20);
    const std::string expected = Save(name, saved);
    TBitmap encoded = NoisePicture(30, 20);
    const std::string later = folder_.File("later/" + std::string(name));
    TEncodedImage image = EncodeImage(later, encoded, keep);
    EXPECT_EQ(CommitEncoded(folder_.File(name), image, keep), srFileExists);
    std::filesystem::create_directory(folder_.Path() / "later");
    EXPECT_EQ(CommitEncoded(later, image, keep), srSaved);
    EXPECT_TRUE(ReadFile(later) == expected);
    std::filesystem::remove_all(folder_.Path() / "later");
  }
  TBitmap bitmap = ColourPicture(3, 3);
  TEncodedImage none = EncodeImage(folder_.File("a.xyz"), bitmap, {});
  EXPECT_EQ(CommitEncoded(folder_.File("a.xyz"), none, {}), srNoWriter);
  EXPECT_EQ(folder_.Entries().size(), 6u);
}

// Every writer tells its progress band by band, from 0 up to 100 and never back, and a
// write abandoned at a band raises and leaves nothing under its name, nor a previous file
// changed.
TEST_F(ImageSaverFiles, WritesMoveByBandsAndStopWhenAbandoned) {
  for (const char* name : {"a.bmp", "a.jpg", "a.png", "a.gif", "a.ppm", "a.psd"}) {
    SCOPED_TRACE(name);
    for (const bool progressive : {false, std::string(name) == "a.jpg"}) {
      TSaveOptions options;
      options.ProgressiveJpeg = progressive;
      std::vector<int32_t> told;
      options.Progress = [&told](int32_t Percent) {
        told.push_back(Percent);
        return true;
      };
      TBitmap bitmap = ColourPicture(4096, 600);  // bands of 256 rows
      EXPECT_EQ(SaveImage(folder_.File(name), bitmap, options), srSaved);
      ASSERT_GE(told.size(), 3u);
      EXPECT_EQ(told.front(), 0);
      EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
      EXPECT_LE(told.back(), 100);
      EXPECT_GT(told.back(), 60);
    }
    const std::string before = ReadFile(folder_.File(name));
    TSaveOptions options;
    int calls = 0;
    options.Progress = [&calls](int32_t) { return ++calls < 2; };
    TBitmap bitmap = ColourPicture(4096, 600);
    EXPECT_THROW(SaveImage(folder_.File(name), bitmap, options), EWriteAbandoned);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(ReadFile(folder_.File(name)) == before);
    std::filesystem::remove(folder_.File(name));
    bitmap = ColourPicture(4096, 600);
    calls = 0;
    EXPECT_THROW(SaveImage(folder_.File(name), bitmap, options), EWriteAbandoned);
    EXPECT_TRUE(folder_.Entries().empty());
  }
}

// A full disk, simulated by a file-size limit in a child process: every writer fails with
// an error, and the previous file stays as it was.
TEST_F(ImageSaverFiles, AFailedWriteLeavesThePreviousFile) {
  for (const char* name : {"a.bmp", "a.jpg", "a.png", "a.gif", "a.ppm", "a.psd"}) {
    SCOPED_TRACE(name);
    const std::string path = folder_.File(name);
    WriteFile(path, "old");
    const int code = ExitCodeOnAFullDisk(2000, [&] {
      TBitmap bitmap = NoisePicture(300, 200);
      try {
        SaveImage(path, bitmap, {});
      } catch (const EKestruneError& e) {
        return std::string(e.what()).find(path) != std::string::npos ? 3 : 4;
      }
      return 0;
    });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(ReadFile(path), "old");
  }
  EXPECT_EQ(folder_.Entries().size(), 6u);
}

TEST_F(ImageSaverFiles, AFolderThatCannotBeWrittenRaises) {
  TBitmap bitmap = ColourPicture(3, 3);
  EXPECT_THROW(SaveImage(folder_.File("missing/a.png"), bitmap, {}), EKestruneError);
  EXPECT_TRUE(folder_.Entries().empty());
}

// What the writer table says a reduction and writer hold beside the picture is what they
// take: within an address space of the need and a little more for what no picture's size
// sets (the libraries' tables, the compressor), each output is written; where the need is
// large, the same write fails without it. Last in the file: its threads would be missing in
// the children of the full-disk tests.
TEST_F(ImageSaverFiles, EachOutputFitsItsNeed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators stop the process instead of failing an allocation";
#endif
  struct TCase {
    int Line;
    std::string Name;
    int Width, Height;
    TPixelFormat Format;
    bool Progressive, Grayscale;
    bool Large;  // beyond the room that fixed buffers get
  };
  const TCase cases[] = {
      {__LINE__, "a.jpg", 2400, 1600, pf24bit, true, false, true},  // the coefficients
      {__LINE__, "b.jpg", 4800, 1600, pf32bit, true, true, true},
      {__LINE__, "c.jpg", 2400, 1600, pf8bit, false, false, true},  // a 24-bit copy
      {__LINE__, "d.jpg", 600, 400, pf24bit, false, false, false},
      {__LINE__, "e.png", 600, 400, pf32bit, false, false, false},
      {__LINE__, "f.png", 600, 400, pf24bit, false, true, false},
      {__LINE__, "g.bmp", 600, 400, pf32bit, false, false, false},
      {__LINE__, "h.gif", 300, 200, pf32bit, false, false, true},  // the quantiser's tables
      {__LINE__, "i.png8", 300, 200, pf24bit, false, false, true},
      {__LINE__, "j.bmp4", 300, 200, pf8bit, false, false, true},
      {__LINE__, "k.ppm", 300, 200, pf32bit, false, false, false},
      {__LINE__, "l.ppm", 300, 200, pf8bit, false, false, false},
      {__LINE__, "m.psd", 600, 400, pf32bit, false, false, false},
      {__LINE__, "n.psd", 2400, 1600, pf8bit, false, false, true},  // the 24-bit conversion
      {__LINE__, "o.psd", 2400, 1600, pf4bit, false, true, true},
  };
  // Also the rounding of each large block to whole huge pages, and its alignment.
  constexpr rlim_t FixedBuffers = rlim_t{8} << 20;
  // Pool threads start as the work needs them, and a stack started under the limit would
  // take the room that is measured: the writes run on this thread alone.
  SetThreadCount(1);
  struct TAllThreadsAgain {
    ~TAllThreadsAgain() { SetThreadCount(GetProcessorCount()); }
  } allThreadsAgain;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    TSaveOptions options;
    options.ProgressiveJpeg = c.Progressive;
    options.Grayscale = c.Grayscale;
    // Noise in every byte; an indexed picture has the grey ramp of its depth.
    const auto picture = [&] {
      TBitmap noise(c.Width, c.Height, c.Format);
      if (IsIndexed(c.Format)) noise.SetPalette(GreyRamp(c.Format == pf4bit ? 16 : 256));
      uint32_t seed = 1;
      for (int y = 0; y < c.Height; ++y)
        for (int64_t i = 0; i < noise.RowBytes(); ++i)
          noise.ScanLine(y)[i] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
      return noise;
    };
    const auto write = [&](TBitmap bitmap, rlim_t room) {
      std::string name = folder_.File(c.Name);
      ReleaseIdleMemory();
      const testing_support::TTightAddressSpace tight(room);
      ReduceForExtension(bitmap, name);
      return SaveImage(name, bitmap, options) == srSaved;
    };
    ASSERT_TRUE(write(picture(), RLIM_INFINITY / 2));  // threads, heaps and kept tables made once
    const uint64_t need = OutputBytes(folder_.File(c.Name), c.Width, c.Height, c.Format, options);
    EXPECT_NO_THROW(EXPECT_TRUE(write(picture(), need + FixedBuffers)));
    if (c.Large) EXPECT_THROW(write(picture(), FixedBuffers), EKestruneError);
  }
}

}  // namespace
}  // namespace kestrune
