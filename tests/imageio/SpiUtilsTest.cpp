/*
 * Tests plugin scanning, extension registration and decoding through plugin modules, all on a
 * fresh folder for each test. The SpiFolder fixture copies built modules into that folder under
 * chosen names. Scan then runs LoadPlugins over the folder and returns the list it built. Tests
 * either check that list through Entries, or store it in the global PluginList() before calling
 * LoadPictureByPlugin or IsPluginExtension, and TearDown empties the global list again.
 * TestPicture and InfoHeader build input files in the test module's format.
 */
#include "imageio/SpiUtils.h"

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// A folder of modules copied from the build under chosen names; the global list is set to
// what the test registers and emptied again afterwards.
class SpiFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs, and the tests of one run, out of each
    // other's folders.
    folder_ = fs::temp_directory_path() / ("kestrune-spi-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that had the same process id and test name, so every
    // scan sees only this test's files.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // Without this, a test that assigned PluginList() would leave its registrations in place for
    // the next test.
    PluginList().clear();
    fs::remove_all(folder_);
  }

  std::string Install(const std::string& module, const std::string& name) {
    const fs::path target = folder_ / name;
    // The copy takes the name the test chooses, and scan order follows that name. Overwriting lets
    // a test install over an existing file.
    fs::copy_file(fs::path(KESTRUNE_TEST_PLUGINS) / (module + ".sph"), target, fs::copy_options::overwrite_existing);
    return target.string();
  }

  TPluginList Scan() {
    TPluginList list;
    // Every scan in these tests uses the same filter and the same "00IN" argument.
    LoadPlugins(folder_.string(), "*.sph", "00IN", list);
    return list;
  }

  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = folder_ / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. An empty vector gives an empty file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  fs::path folder_;
};

// Keeps only the file name, so expectations do not depend on the temporary folder, and keeps the
// list's order.
std::vector<std::pair<std::string, std::string>> Entries(const TPluginList& list) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& e : list) entries.emplace_back(e.Extension, fs::path(e.ModulePath).filename().string());
  return entries;
}

using TEntries = std::vector<std::pair<std::string, std::string>>;

TEST_F(SpiFolder, EveryExtensionListOfAModuleIsRegistered) {
  Install("spi_pictures", "pictures.sph");
  // All four extensions appear in the module's order, with their letter case kept, as in "PIC".
  EXPECT_EQ(Entries(Scan()), (TEntries{{"pi", "pictures.sph"}, {"PIC", "pictures.sph"}, {"mag", "pictures.sph"},
                                       {"ktp", "pictures.sph"}}));
}

TEST_F(SpiFolder, TheModuleFoundLaterTakesOverSharedExtensions) {
  Install("spi_pictures", "a.sph");
  // b.sph sorts after a.sph, so it is scanned second.
  Install("spi_rival", "b.sph");
  // The rival announces " *.KTP ", an empty item and kt2: KTP replaces ktp in place, and
  // the empty name makes files without an extension its own.
  EXPECT_EQ(Entries(Scan()), (TEntries{{"pi", "a.sph"}, {"PIC", "a.sph"}, {"mag", "a.sph"}, {"KTP", "b.sph"},
                                       {"", "b.sph"}, {"kt2", "b.sph"}}));
}

TEST_F(SpiFolder, ModulesThatCannotServeAreSkipped) {
  Install("spi_old_version", "old.sph");          // another interface version
  // The upper-case extension still matches the "*.sph" filter.
  Install("spi_chatty", "chatty.SPH");            // answers every number: read a bounded number of times
  fs::create_directories(folder_ / "folder.sph");  // not a file
  WriteFile("text.sph", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'u', 'l', 'e'});
  WriteFile("other.so", {});
  EXPECT_EQ(Entries(Scan()), (TEntries{{"many", "chatty.SPH"}}));
  std::vector<std::string> found;
  FindFiles(folder_.string(), "*.sph", found);
  // The three found are chatty.SPH, old.sph and text.sph in that order. folder.sph is a directory
  // and other.so does not match the filter.
  ASSERT_EQ(found.size(), 3u);  // name order, regular files only, any letter case
  EXPECT_EQ(fs::path(found[0]).filename(), "chatty.SPH");
  EXPECT_EQ(fs::path(found[2]).filename(), "text.sph");
}

TEST(SpiUtils, CleanExtension) {
  struct TCase {
    int Line;
    const char* Item;
    const char* Extension;
  };
  // Whitespace around an item is dropped, only the part after the last "*." remains ("*.*.x" gives
  // "x"), and a name without "*." is kept whole.
  const TCase cases[] = {
      {__LINE__, "*.jpg", "jpg"}, {__LINE__, " *.JPG ", "JPG"}, {__LINE__, "", ""},
      {__LINE__, "*.*.x", "x"},   {__LINE__, "\t*.png\r", "png"}, {__LINE__, "pic", "pic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line);
    EXPECT_EQ(CleanExtension(c.Item), c.Extension);
  }
}

TEST(SpiUtils, RegisterExtensionsSplitsItems) {
  struct TCase {
    int Line;
    const char* Filter;
    TEntries Expected;
  };
  // A trailing ";" adds nothing, while ";;" registers the empty extension. A later item that
  // differs only in case replaces the earlier entry in place, so "*.a;*.A" leaves just "A".
  const TCase cases[] = {
      {__LINE__, "*.pi;*.pic", {{"pi", "m"}, {"pic", "m"}}},
      {__LINE__, "*.a;", {{"a", "m"}}},
      {__LINE__, "*.a;;*.b", {{"a", "m"}, {"", "m"}, {"b", "m"}}},
      {__LINE__, "*.a;*.A", {{"A", "m"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line);
    TPluginList list;
    RegisterExtensions("m", c.Filter, list);
    EXPECT_EQ(Entries(list), c.Expected);
  }
}

// A file of the test module's format: the info block and the bits block as given.
std::vector<uint8_t> TestPicture(const std::vector<uint8_t>& info, const std::vector<uint8_t>& bits,
                                 bool withoutBits = false) {
  // The layout is a six-byte tag, two little-endian 32-bit sizes (info, then bits), the info
  // block, and then the bits block.
  std::vector<uint8_t> file = {'K', 'T', 'P', 'I', 'C', 0};
  const auto put32 = [&file](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(static_cast<uint32_t>(info.size()));
  // 0xFFFFFFFF is the bits size the no-bits case needs, and no bits follow it.
  put32(withoutBits ? 0xFFFFFFFFu : static_cast<uint32_t>(bits.size()));
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), bits.begin(), bits.end());
  return file;
}

// A 40-byte header in the layout of a Windows BITMAPINFOHEADER, with any colour table appended
// after it.
std::vector<uint8_t> InfoHeader(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression = 0,
                                const std::vector<uint8_t>& table = {}) {
  std::vector<uint8_t> header(40, 0);
  const auto put = [&header](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, 40, 4);
  put(4, static_cast<uint32_t>(width), 4);
  put(8, static_cast<uint32_t>(height), 4);
  put(12, 1, 2);
  put(14, bitCount, 2);
  put(16, compression, 4);
  // The colours-used field at offset 32 holds the table bytes divided by four, so Table gives 4.
  // It is zero above 8 bits.
  put(32, bitCount <= 8 ? static_cast<uint32_t>(table.size() / 4) : 0, 4);
  header.insert(header.end(), table.begin(), table.end());
  return header;
}

std::vector<uint8_t> Pixel24(const TBitmap& bitmap, int x, int y) {
  // Reads three bytes per pixel, so it assumes the bitmap is already pf24bit.
  const uint8_t* p = bitmap.ScanLine(y) + 3 * x;
  return {p[0], p[1], p[2]};
}

using TBytes = std::vector<uint8_t>;

// Blue, green, red, zero: the colour table of the indexed cases.
const TBytes Table = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 255, 255, 0};

TEST_F(SpiFolder, DecodedPicturesArriveAs24BitsWhateverTheModulesDepth) {
  Install("spi_pictures", "pictures.sph");
  PluginList() = Scan();
  struct TCase {
    int Line;
    TBytes Info, Bits;
    int Width, Height;
    TBytes TopLeft, BottomRight;
  };
  const TBytes blue = {255, 0, 0}, green = {0, 255, 0}, red = {0, 0, 255}, white = {255, 255, 255};
  // Rows are padded to four bytes. In the first case the block rows are {0,1} and {2,3}. Read
  // bottom-up, the top row is {2,3}, so top-left is index 2 (red) and bottom-right is row {0,1} at
  // x 1 (green). In the 1-bit case, 0x40 gives indices 0 and 1. In the 4-bit case, 0x23 0x10 gives
  // 2, 3, 1.
  const TCase cases[] = {
      // 8 bits through the table, bottom-up: the last row of the block is the top.
      {__LINE__, InfoHeader(2, 2, 8, 0, Table), {0, 1, 0, 0, 2, 3, 0, 0}, 2, 2, red, green},
      // Top-down (negative height): turned upright.
      {__LINE__, InfoHeader(2, -2, 8, 0, Table), {0, 1, 0, 0, 2, 3, 0, 0}, 2, 2, blue, white},
      {__LINE__, InfoHeader(2, 1, 1, 0, Table), {0x40, 0, 0, 0}, 2, 1, blue, green},
      {__LINE__, InfoHeader(3, 1, 4, 0, Table), {0x23, 0x10, 0, 0}, 3, 1, red, green},
      // 16 bits, 5-5-5: pure red and pure blue.
      {__LINE__, InfoHeader(2, 1, 16), {0x00, 0x7C, 0x1F, 0x00}, 2, 1, red, blue},
      {__LINE__, InfoHeader(1, 1, 24), {0, 255, 0, 0}, 1, 1, green, green},
      {__LINE__, InfoHeader(1, 1, 32), {0, 0, 255, 7}, 1, 1, red, red},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line);
    TBitmap bitmap;
    // The mixed-case ".Ktp" still reaches the module that registered "ktp".
    LoadPictureByPlugin(WriteFile("picture.Ktp", TestPicture(c.Info, c.Bits)), bitmap);
    ASSERT_EQ(bitmap.Width(), c.Width);
    ASSERT_EQ(bitmap.Height(), c.Height);
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    EXPECT_EQ(Pixel24(bitmap, 0, 0), c.TopLeft);
    EXPECT_EQ(Pixel24(bitmap, c.Width - 1, c.Height - 1), c.BottomRight);
  }
}

TEST_F(SpiFolder, FailedOrBadDecodesLeaveTheBitmap) {
  Install("spi_pictures", "pictures.sph");
  Install("spi_no_decoder", "z.sph");
  PluginList() = Scan();
  // 30000 by 30000 at 24 bits announces 2.7e9 bytes of pixels, while only 64 follow.
  TBytes tooLarge = InfoHeader(30000, 30000, 24);
  TBytes tableBeyondBlock = InfoHeader(2, 2, 8, 0, Table);
  // Offset 32 is the colours-used field.
  tableBeyondBlock[32] = 200;  // 200 colours announced, 4 present
  TBytes shortHeader = InfoHeader(2, 2, 24);
  // The header is cut to 20 bytes while its own size field still reads 40.
  shortHeader.resize(20);
  struct TCase {
    int Line;
    std::string Name;
    TBytes File;
  };
  // In short-bits, 4 rows of 12 bytes need 48 bytes, but 16 are given. In table, 200 colours need
  // 800 bytes after the header, but the table holds 16.
  const TCase cases[] = {
      {__LINE__, "result.ktp", {'K', 'T', 'F', 'A', 'I', 'L'}},
      {__LINE__, "unknown.ktp", {'G', 'I', 'F', '8', '9', 'a'}},
      {__LINE__, "large.ktp", TestPicture(tooLarge, TBytes(64))},
      {__LINE__, "short-bits.ktp", TestPicture(InfoHeader(4, 4, 24), TBytes(16))},
      {__LINE__, "table.ktp", TestPicture(tableBeyondBlock, TBytes(8))},
      {__LINE__, "header.ktp", TestPicture(shortHeader, TBytes(16))},
      {__LINE__, "no-width.ktp", TestPicture(InfoHeader(0, 2, 24), TBytes(16))},
      {__LINE__, "depth.ktp", TestPicture(InfoHeader(2, 2, 7), TBytes(16))},
      {__LINE__, "no-bits.ktp", TestPicture(InfoHeader(1, 1, 24), {}, true)},
      {__LINE__, "unregistered.xyz", TestPicture(InfoHeader(1, 1, 24), TBytes(4))},
      {__LINE__, "module-without-decoder.nod", TestPicture(InfoHeader(1, 1, 24), TBytes(4))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << c.Line << ": " << c.Name);
    // A 5 by 3 pf8bit bitmap makes any resize or format change by a failed load visible.
    TBitmap bitmap(5, 3, pf8bit);
    LoadPictureByPlugin(WriteFile(c.Name, c.File), bitmap);
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
  }
}

TEST_F(SpiFolder, LookupsIgnoreTheCase) {
  Install("spi_pictures", "pictures.sph");
  PluginList() = Scan();
  EXPECT_TRUE(IsPluginExtension("pic"));
  EXPECT_TRUE(IsPluginExtension("PIC"));
  EXPECT_TRUE(IsPluginExtension("Mag"));
  EXPECT_FALSE(IsPluginExtension("png"));
  // The pictures module registers no empty extension, so "" is not found.
  EXPECT_FALSE(IsPluginExtension(""));
  TBitmap bitmap;
  LoadPictureByPlugin(WriteFile("photo.Pic", TestPicture(InfoHeader(1, 1, 24), {1, 2, 3, 0})), bitmap);
  EXPECT_EQ(bitmap.Width(), 1);
}

// Modules are not known to be safe on several threads: one decode per module at a time.
TEST_F(SpiFolder, EachModuleDecodesOneFileAtATime) {
  // Two copies of one module load as two separate modules, and each keeps its own count.
  const std::string modules[] = {Install("spi_counting", "a.sph"), Install("spi_counting", "b.sph")};
  // Assigned directly instead of scanned, so each copy owns exactly one extension.
  PluginList() = {{"ktp", modules[0]}, {"kt2", modules[1]}};
  const TBytes picture = TestPicture(InfoHeader(1, 1, 24), {1, 2, 3, 0});
  const std::string files[] = {WriteFile("a.ktp", picture), WriteFile("b.kt2", picture)};
  // Held open, so that each module's count lasts past the host's own unloading.
  void* handles[] = {dlopen(modules[0].c_str(), RTLD_NOW), dlopen(modules[1].c_str(), RTLD_NOW)};
  ASSERT_TRUE(handles[0] && handles[1]);
  std::vector<std::thread> threads;
  std::atomic<int> decoded{0};
  // Six threads alternate between the two files, so each module gets three overlapping requests.
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&files, &decoded, i] {
      TBitmap bitmap;
      LoadPictureByPlugin(files[i % 2], bitmap);
      if (bitmap.Width() == 1) ++decoded;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(decoded, 6);
  for (void* handle : handles) {
    // The counting module exports this symbol. A result of 1 means its decodes never overlapped.
    const auto most = reinterpret_cast<int (*)()>(dlsym(handle, "MostDecodesAtOnce"));
    ASSERT_TRUE(most);
    EXPECT_EQ(most(), 1);
    // Closes only the handles this test opened, after the counts have been read.
    dlclose(handle);
  }
}

}  // namespace
}  // namespace kestrune
