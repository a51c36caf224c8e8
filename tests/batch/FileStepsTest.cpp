/*
 * Tests the per-file steps of a batch run: parsing a trim rectangle, sizing the output from the
 * settings, running the filter chain and the geometry steps, and loading a file into the run
 * state. The fixture builds a TRunState over the fixture's Settings, Host and Files, then a window
 * trace and a file work over that state. Tests set Settings, put a bitmap in State, and call
 * ComputeSize before the chain, since the chain reads the new size. They then check the host's
 * recorded situation calls and abort polls.
 */
#include "batch/FileSteps.h"

#include <gtest/gtest.h>

#include "batch/RunState.h"
#include "platform/Errors.h"
#include "tests/batch/BatchFixture.h"

namespace kestrune {
namespace {

TEST(ParseTrimRectTest, Items) {
  struct Row {
    int line;
    std::string text;
    int32_t left, top, right, bottom;
  };
  // The rows show the parsing rules. $ and 0x/0X mean hex ($1F is 31, 0x10 is 16). Leading blanks
  // are accepted, but a trailing blank rejects a field ("3 " leaves right at 100). CR and LF
  // separate fields like commas, and a trailing newline or comma is accepted. A count other than
  // four gives the whole default. An unparsable or overflowing field keeps its default while the
  // others parse, and an empty field reads 0.
  const Row rows[] = {
      {__LINE__, "1,2,30,40", 1, 2, 30, 40},
      {__LINE__, " 1, -2,$1F,40", 1, -2, 31, 40},
      {__LINE__, "0x10,0,0X20,\t8", 16, 0, 32, 8},
      {__LINE__, "1,2,3", 0, 0, 100, 50},
      {__LINE__, "1,2,3,4,5", 0, 0, 100, 50},
      {__LINE__, "", 0, 0, 100, 50},
      {__LINE__, "x,2,3 ,y", 0, 2, 100, 50},
      {__LINE__, "1\r\n2\n3\r4", 1, 2, 3, 4},
      {__LINE__, "1,2,3,4\n", 1, 2, 3, 4},
      {__LINE__, "1,2,3,4,", 1, 2, 3, 4},
      {__LINE__, "1,,3,4", 1, 0, 3, 4},
      {__LINE__, "1,2,99999999999,4", 1, 2, 100, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // 100 and 50 are the width and height that give the default right and bottom.
    const TRect rect = ParseTrimRect(row.text, 100, 50);
    EXPECT_EQ(rect.Left, row.left);
    EXPECT_EQ(rect.Top, row.top);
    EXPECT_EQ(rect.Right, row.right);
    EXPECT_EQ(rect.Bottom, row.bottom);
  }
}

class FileStepsTest : public BatchFixture {
 protected:
  // Fields are built in declaration order, State first, and Trace and Work are built from State,
  // so State must stay declared above them.
  FileStepsTest() : State(Settings, Host, Files), Trace(State), Work(WindowWork(State, Trace)) {}
  // The file at Index begun and decoded, as the run does it.
  void Load() {
    BeginFile(State);
    DecodeCurrentFile(State);
  }
  void ComputeSize() { ComputeOutputSize(Settings, State.Info, State.Bitmap.Width(), State.Bitmap.Height()); }
  TRunState State;
  TWindowTrace Trace;
  TFileWork Work;
};

TEST_F(FileStepsTest, OutputSize) {
  struct Row {
    int line;
    TValueType type;
    bool keepRatio;
    TRatioBase base;
    bool nonMagnify;
    std::string width, height;
    int32_t w, h;
    int32_t newWidth, newHeight;
  };
  // Traced rows: 33.3% of 101 x 99 gives 34 x 33, so the result rounds to nearest, while 1% of 10
  // gives 0. rbShort maps the short side 500 to 640, giving 1280 x 640. rbMax fits 1000 x 400 into
  // 200 x 100 by width, giving 200 x 80. rbMin scales 1000 x 600 by the larger factor, 0.2, giving
  // 200 x 120. NonMagnify keeps 100 x 50 when 80 x 80 would enlarge it.
  const Row rows[] = {
      {__LINE__, vtRelative, true, rbLong, false, "50", "25", 4000, 3000, 2000, 750},
      {__LINE__, vtRelative, false, rbLong, false, "33.3", "33.3", 101, 99, 34, 33},
      {__LINE__, vtAbsolute, true, rbLong, false, "640", "640", 1000, 500, 640, 320},
      {__LINE__, vtAbsolute, true, rbShort, false, "640", "640", 1000, 500, 1280, 640},
      {__LINE__, vtAbsolute, true, rbLong, false, "640", "640", 500, 500, 640, 640},
      {__LINE__, vtAbsolute, true, rbWidth, false, "100", "10", 1000, 500, 100, 50},
      {__LINE__, vtAbsolute, true, rbHeight, false, "100", "10", 1000, 500, 20, 10},
      {__LINE__, vtAbsolute, true, rbMax, false, "200", "100", 1000, 400, 200, 80},
      {__LINE__, vtAbsolute, true, rbMax, false, "200", "100", 1000, 500, 200, 100},
      {__LINE__, vtAbsolute, true, rbMin, false, "200", "100", 1000, 600, 200, 120},
      {__LINE__, vtAbsolute, false, rbLong, false, "80", "80", 100, 50, 80, 80},
      {__LINE__, vtAbsolute, false, rbLong, true, "80", "80", 100, 50, 100, 50},
      {__LINE__, vtRelative, true, rbLong, true, "150", "150", 10, 10, 10, 10},
      {__LINE__, vtRelative, true, rbLong, false, "1", "1", 10, 10, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Settings.SetValueType(row.type);
    // Keep ratio is off while both texts are set and only then taken from the row, so each text is
    // stored as the row gives it, whatever the previous row left set.
    Settings.SetKeepRatio(false);
    Settings.SetWidthText(row.width);
    Settings.SetHeightText(row.height);
    Settings.SetKeepRatio(row.keepRatio);
    Settings.SetRatioBase(row.base);
    Settings.SetNonMagnify(row.nonMagnify);
    State.Bitmap = TBitmap(row.w, row.h, pf24bit);
    ComputeSize();
    EXPECT_EQ(State.Info.Width, row.w);
    EXPECT_EQ(State.Info.Height, row.h);
    EXPECT_EQ(State.Info.NewWidth, row.newWidth);
    EXPECT_EQ(State.Info.NewHeight, row.newHeight);
  }
}

TEST_F(FileStepsTest, FilterOrderRunsItsSteps) {
  struct Row {
    int line;
    std::string order;
    bool grayscale;
    bool autoIndexed;
    std::vector<std::string> situations;
    int polls;
    TPixelFormat format;
    int32_t width;
  };
  // One abort poll is made per order character, even for unknown letters ("a6b" polls 3 times) and
  // for disabled steps ("57"). "6" resizes 40 to 20, and a second "6" leaves 20. Auto-indexing
  // without grayscale shows its situation but keeps 24-bit.
  const Row rows[] = {
      {__LINE__, "", false, false, {}, 0, pf24bit, 40},
      {__LINE__, "8", true, false, {"Situation 白黒化中"}, 1, pf8bit, 40},
      {__LINE__, "a6b", false, false, {"Situation サイズ変更中"}, 3, pf24bit, 20},
      {__LINE__, "66", false, false, {"Situation サイズ変更中", "Situation サイズ変更中"}, 2, pf24bit, 20},
      {__LINE__, "8", true, true, {"Situation 白黒化中"}, 1, pf8bit, 40},
      {__LINE__, "8", false, true, {"Situation インデックス化中"}, 1, pf24bit, 40},
      {__LINE__, "57", false, false, {}, 2, pf24bit, 40},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Settings.SetFilterOrder(row.order);
    Settings.SetDoGrayscale(row.grayscale);
    Settings.SetAutoIndexed(row.autoIndexed);
    State.Bitmap = GradientPicture(40, 30);
    // Resetting Info keeps the previous row's Grayscale flag from passing the check.
    State.Info = TProcInfo();
    ComputeSize();
    // Cleared after sizing, so only the chain's own calls and polls are compared.
    Host.Calls.clear();
    Host.AbortPolls = 0;
    EXPECT_TRUE(RunFilterChain(Work));
    EXPECT_EQ(Host.Calls, row.situations);
    EXPECT_EQ(Host.AbortPolls, row.polls);
    EXPECT_EQ(State.Bitmap.PixelFormat(), row.format);
    EXPECT_EQ(State.Bitmap.Width(), row.width);
    EXPECT_EQ(State.Info.Grayscale, row.grayscale);
  }
}

TEST_F(FileStepsTest, EveryChainStepShowsItsSituation) {
  Settings.SetDoLMap(true);
  Settings.SetLMapValue("0=0,255=255");
  Settings.SetDoGammaFix(true);
  Settings.SetDoNormalize(true);
  Settings.SetDoLumaFix(true);
  Settings.SetDoContrastFix(true);
  Settings.SetDoClean(true);
  Settings.SetDoSharpen(true);
  State.Bitmap = GradientPicture(40, 30);
  ComputeSize();
  EXPECT_TRUE(RunFilterChain(Work));
  // The noise removal step reports two passes.
  EXPECT_EQ(Host.Calls, std::vector<std::string>({"Situation LMap中", "Situation ガンマ補正中", "Situation 正規化中",
                                                  "Situation 輝度補正中", "Situation コントラスト補正中",
                                                  "Situation ノイズ除去中 (1/2)", "Situation ノイズ除去中 (2/2)",
                                                  "Situation サイズ変更中", "Situation 輪郭強調中"}));
}

TEST_F(FileStepsTest, AbortIsPolledAfterEveryStep) {
  Settings.SetFilterOrder("x6");
  Host.Abort = true;
  State.Bitmap = GradientPicture(40, 30);
  ComputeSize();
  // The abort is seen at the poll after "x", so the resize never runs: width stays 40 and one poll
  // is counted.
  EXPECT_FALSE(RunFilterChain(Work));
  EXPECT_EQ(State.Bitmap.Width(), 40);
  EXPECT_EQ(Host.AbortPolls, 1);
}

TEST_F(FileStepsTest, GeometryInOrder) {
  Settings.SetDoWhite(true);
  Settings.SetDoTrim(true);
  Settings.SetTrimRect("0,0,20,30");
  Settings.SetDoTurnOver(true);
  Settings.SetDoRotate(true);
  Settings.SetRotateAngle(90);
  State.Bitmap = GradientPicture(40, 30);
  EXPECT_TRUE(RunGeometry(Work));
  EXPECT_EQ(Host.Calls, std::vector<std::string>(
                            {"Situation 白色化中", "Situation 切り抜き中", "Situation 反転中", "Situation 回転中"}));
  EXPECT_EQ(Host.AbortPolls, 4);
  // Trimming 40 x 30 to 20 x 30 and then turning 90 degrees swaps the sides to 30 x 20.
  EXPECT_EQ(State.Bitmap.Width(), 30);
  EXPECT_EQ(State.Bitmap.Height(), 20);
}

TEST_F(FileStepsTest, UnreadableFileFails) {
  Files = {Folder.File("empty.png")};
  testing_support::WriteFile(Files[0], "");
  EXPECT_THROW(Load(), EKestruneError);
  Files = {Folder.File("missing.png")};
  EXPECT_THROW(Load(), EKestruneError);
  EXPECT_EQ(State.Info.LastWriteTime, 0);  // never the previous file's times
}

// A 40-byte-header BMP with the given size, depth and compression and a few pixel bytes.
std::string BmpHeader(int32_t width, int32_t height, uint16_t bits, uint32_t compression) {
  // 54 bytes hold the 14-byte BMP file header and the 40-byte info header. put writes
  // little-endian values at the standard offsets for data start, header size, width, height,
  // planes, depth and compression.
  std::string file(54, '\0');
  const auto put = [&file](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<char>(v >> (8 * i));
  };
  file[0] = 'B', file[1] = 'M';
  put(10, 54, 4), put(14, 40, 4), put(18, static_cast<uint32_t>(width), 4), put(22, static_cast<uint32_t>(height), 4);
  put(26, 1, 2), put(28, bits, 2), put(30, compression, 4);
  // The 16 pixel bytes are far too few for the given size, so only the header checks can fail
  // first.
  return file + std::string(16, '\x7F');
}

// The decoder's reason comes in a line of its own before the failure, which stays as it was.
TEST_F(FileStepsTest, TheLogSaysWhyAFileCannotBeRead) {
  struct TCase {
    const char* Name;
    std::string Content;
    const char* Reason;
  };
  // BMP compression 4 is the embedded-JPEG kind. The PNG case ends right after the signature and
  // IHDR chunk start.
  const TCase cases[] = {
      {"huge.bmp", BmpHeader(20000, 20000, 24, 0), "beyond the limit"},
      {"cut.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16), "The PNG data cannot be decoded"},
      {"jpeg-in.bmp", BmpHeader(4, 4, 24, 4), "The bitmap compression 4 is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts a fresh log, so the last line belongs to that case's read.
    RestartLog();
    Files = {Folder.File(c.Name)};
    testing_support::WriteFile(Files[0], c.Content);
    try {
      Load();
      ADD_FAILURE() << "no error";
    } catch (const EKestruneError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot read the picture: " + Files[0]);
    }
    const std::vector<std::string> log = LogLines();
    ASSERT_FALSE(log.empty());
    // rfind from position 0 checks that the warning line starts with the prefix.
    EXPECT_EQ(log.back().rfind("WARN  - " + Files[0] + ": ", 0), 0u) << log.back();
    EXPECT_NE(log.back().find(c.Reason), std::string::npos) << log.back();
  }
}

TEST_F(FileStepsTest, InputNamesAreMadeAbsolute) {
  Picture("sub/a.bmp");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(Folder.Path() / "sub");
  Files = {"../sub/./a.bmp"};
  // EXPECT_NO_THROW catches any throw, so the working folder is restored on the next line either
  // way.
  EXPECT_NO_THROW(Load());
  std::filesystem::current_path(previous);
  EXPECT_EQ(State.Info.Name, Folder.File("sub/a.bmp"));
}

TEST_F(FileStepsTest, LoadFillsTheRecord) {
  Files = {Picture("skip.bmp"), Copy("exif/cameras/exif-samples/Canon_40D.jpg", "c.jpg"), Picture("a.bmp")};
  // Starting at 1 skips the first file; Order must follow Index.
  for (State.Index = 1; State.Index < 3; ++State.Index) {
    SCOPED_TRACE(State.Index);
    Load();
    EXPECT_EQ(State.Info.Name, Files[State.Index]);
    EXPECT_EQ(State.Info.Order, State.Index);
    EXPECT_EQ(State.Info.Size, std::filesystem::file_size(Files[State.Index]));
    EXPECT_NE(State.Info.LastWriteTime, 0);
  }
  // These are checked after the BMP at index 2, so the JPEG's camera model and time are not
  // carried into the next record.
  EXPECT_EQ(State.Info.ModelName, "");
  EXPECT_EQ(State.Info.OriginalTime, -1);
  // Global progress is the index as a percent of three files: 1 of 3 gives 33, and 2 of 3 gives
  // 66.
  EXPECT_EQ(Host.CallsStartingWith("Global"), std::vector<std::string>({"Global 33", "Global 66"}));
}

}  // namespace
}  // namespace kestrune
