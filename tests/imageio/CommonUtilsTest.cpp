/*
 * Exercises the program's general helpers: UTF-8-aware trimming and list lookup, number parsing
 * with defaults and clamping, the search for a free file name, file size and file times,
 * time-zone-aware conversion of Windows file times, XDG user folders, and text files read and
 * written with CRLF line ends. The CommonUtilsFiles fixture gives each test its own temporary
 * folder with shortcuts to build paths and to write and read files in it. ScopedEnv sets or clears
 * one environment variable for a scope and re-reads the time zone on both entry and exit, so tests
 * can change TZ, HOME and XDG_CONFIG_HOME without touching the next test. Failures are expected as
 * EKestruneError.
 */
#include "imageio/CommonUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Errors.h"
#include "platform/TextFiles.h"
#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

class CommonUtilsFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return Folder.File(name); }
  void Write(const std::string& name, const std::string& bytes) const { testing_support::WriteFile(Path(name), bytes); }
  std::string Read(const std::string& name) const { return testing_support::ReadFile(Path(name)); }

  testing_support::TTempFolder Folder;
  // Dir is initialised from Folder, so Folder must stay declared above it.
  std::string Dir = Folder.Path().string();
};

TEST(CommonUtilsTest, StringTests) {
  EXPECT_EQ(RemoveLastChar(".png8"), ".png");
  EXPECT_EQ(RemoveLastChar(".bmp4"), ".bmp");
  EXPECT_EQ(RemoveLastChar(""), "");
  // Three bytes are dropped together because they form one multi-byte character.
  EXPECT_EQ(RemoveLastChar("a\xE6\x97\xA5"), "a");  // a whole UTF-8 character
  EXPECT_EQ(RemoveLastChar("a\x80"), "a");          // a stray byte on its own

  const std::vector<std::string> jpeg = {".jpg", ".jpeg"};
  EXPECT_TRUE(TextInArray(".JPG", jpeg));
  EXPECT_TRUE(TextInArray(".Jpg", jpeg));
  // TextInArray ignores case and StrInArray does not; an empty list matches nothing.
  EXPECT_FALSE(StrInArray(".JPG", jpeg));
  EXPECT_TRUE(StrInArray(".jpeg", jpeg));
  EXPECT_FALSE(StrInArray("", {}));
  EXPECT_FALSE(TextInArray(".JPGX", jpeg));
}

TEST(CommonUtilsTest, StrToIntRangeClampsValueAndDefault) {
  struct Case {
    int line;
    const char* text;
    int32_t defaultValue;
    int32_t expected;
  };
  // A default outside 0..100 is clamped too (200 gives 100). Overflow, trailing text, a doubled
  // sign or a bad hex digit give the default. Leading space and '+' are accepted. "0x" and "$"
  // read hex, so "-$A" is -10 and clamps to 0.
  const Case cases[] = {
      {__LINE__, "abc", 50, 50},   {__LINE__, "150", 50, 100}, {__LINE__, "-5", 50, 0},
      {__LINE__, "abc", 200, 100}, {__LINE__, " 42", 50, 42}, {__LINE__, "+7", 50, 7},
      {__LINE__, "", 50, 50},      {__LINE__, "4.5", 50, 50},  {__LINE__, "99999999999", 50, 50},
      {__LINE__, "+-3", 50, 50},   {__LINE__, "1 2", 50, 50},   {__LINE__, "0x10", 50, 16},
      {__LINE__, "$1F", 50, 31},   {__LINE__, "-$A", 50, 0},   {__LINE__, "0xZ", 50, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(StrToIntRange(c.text, c.defaultValue, 0, 100), c.expected);
  }
}

TEST(CommonUtilsTest, StrToFloatDefaultReadsPlainNumbers) {
  struct Case {
    int line;
    const char* text;
    double expected;
  };
  // Infinity, NaN and overflow ("1e999") give the default, as do an empty string, a lone dot and a
  // dangling exponent. Surrounding spaces and a missing digit before or after the dot are
  // accepted.
  const Case cases[] = {
      {__LINE__, "1.5", 1.5},  {__LINE__, "abc", -9}, {__LINE__, "-2", -2},   {__LINE__, " 0.25 ", 0.25},
      {__LINE__, ".5", 0.5},   {__LINE__, "3.", 3},   {__LINE__, "1e3", 1000}, {__LINE__, "1e", -9},
      {__LINE__, ".", -9},     {__LINE__, "inf", -9}, {__LINE__, "nan", -9},   {__LINE__, "1e999", -9},
      {__LINE__, "1.5.2", -9}, {__LINE__, "", -9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(StrToFloatDefault(c.text, -9), c.expected);
  }
}

TEST_F(CommonUtilsFiles, UniqueFileNameTakesTheFirstFreeNumber) {
  Write("a.bmp", "");
  Write("a[1].bmp", "");
  fs::create_directory(Path("b[1].png"));
  Write("b.png", "");
  Write("x.tar.gz", "");
  Write("noext", "");
  fs::create_directory(Path("folder"));
  fs::create_directory(Path("d.e"));
  Write("d.e/f", "");
  struct Case {
    int line;
    std::string name;
    std::string expected;
  };
  // a.bmp and a[1].bmp are taken, so a[2].bmp is next. The directory b[1].png does not block that
  // name, and a folder name comes back unchanged. The number goes before the last extension only
  // ("x.tar[1].gz"), and a dot in a folder name is no extension ("d.e/f[1]").
  const Case cases[] = {
      {__LINE__, "free.bmp", "free.bmp"},     {__LINE__, "a.bmp", "a[2].bmp"},
      {__LINE__, "b.png", "b[1].png"},        {__LINE__, "x.tar.gz", "x.tar[1].gz"},
      {__LINE__, "noext", "noext[1]"},        {__LINE__, "folder", "folder"},
      {__LINE__, "d.e/f", "d.e/f[1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(UniqueFileName(Path(c.name)), Path(c.expected));
  }
}

// The system reads the name up to its NUL, so every candidate seems taken.
TEST_F(CommonUtilsFiles, UniqueFileNameGivesUpWhenNoNameIsFree) {
  Write("a", "");
  // The number goes in before ".bmp", which lies after the NUL, so each candidate still reads as
  // the existing "a".
  EXPECT_THROW(UniqueFileName(Path("a") + std::string("\0.bmp", 5)), EKestruneError);
}

TEST_F(CommonUtilsFiles, IsDirectoryCountsUnreadablePathsAsFolders) {
  Write("file", "x");
  EXPECT_TRUE(IsDirectory(Dir));
  EXPECT_TRUE(IsDirectory(Path("missing")));
  EXPECT_FALSE(IsDirectory(Path("file")));
}

TEST_F(CommonUtilsFiles, FileSizeIsTheLow32Bits) {
  Write("five", "12345");
  EXPECT_EQ(FileSizeByName(Path("five")), 5u);
  // A missing file and a folder both give 0xFFFFFFFF.
  EXPECT_EQ(FileSizeByName(Path("missing")), 4294967295u);
  EXPECT_EQ(FileSizeByName(Dir), 4294967295u);
  {
    std::ofstream(Path("big"), std::ios::binary);
  }
  fs::resize_file(Path("big"), (5ULL << 30) + 7);  // sparse: takes no space
  // 5 GiB + 7 keeps only its low 32 bits: 5 << 30 loses 4 << 30, leaving (1 << 30) + 7.
  EXPECT_EQ(FileSizeByName(Path("big")), (1u << 30) + 7);
}

TEST_F(CommonUtilsFiles, FileTimesRoundTripAndMissingFilesLeaveOutputs) {
  Write("f", "x");
  // 2001-02-03 04:05:06.7 UTC as a Windows file time.
  const int64_t written = (981173106LL + 11644473600LL) * 10000000 + 7000000;
  SetFileTimes(Path("f"), 0, written);
  int64_t creation = -1;
  int64_t lastWrite = -1;
  GetFileTimes(Path("f"), creation, lastWrite);
  EXPECT_EQ(lastWrite, written);
  EXPECT_GT(creation, 0);

  int64_t untouchedCreation = 11;
  int64_t untouchedWrite = 22;
  // A missing file leaves both outputs as they were, and setting its times does not create it.
  GetFileTimes(Path("missing"), untouchedCreation, untouchedWrite);
  EXPECT_EQ(untouchedCreation, 11);
  EXPECT_EQ(untouchedWrite, 22);
  SetFileTimes(Path("missing"), 0, written);
  EXPECT_FALSE(fs::exists(Path("missing")));
}

// Restores the variable's earlier value, or removes it if it had none; HadOld tells an unset
// variable from an empty one. tzset makes the time functions see a changed TZ at once.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : Name(name) {
    if (const char* old = std::getenv(name)) Old = old, HadOld = true;
    value ? setenv(name, value, 1) : unsetenv(name);
    tzset();
  }
  ~ScopedEnv() {
    HadOld ? setenv(Name.c_str(), Old.c_str(), 1) : unsetenv(Name.c_str());
    tzset();
  }

 private:
  std::string Name;
  std::string Old;
  bool HadOld = false;
};

TEST(CommonUtilsTest, FileTimeToLocalDateTimeAppliesTheZoneOffset) {
  constexpr int64_t Unix0 = 11644473600LL * 10000000;
  struct Case {
    int line;
    const char* zone;
    int64_t fileTime;
    double expected;
  };
  // Results count days from 1899-12-30, so 1970-01-01 is 25569. Six hours add 0.25, and JST-9 adds
  // 9/24 = 0.375. In the last case the 5678 units (0.5678 ms) are dropped, leaving 1234 ms.
  const Case cases[] = {
      {__LINE__, "UTC0", Unix0, 25569.0},
      {__LINE__, "UTC0", 0, -109205.0},
      {__LINE__, "UTC0", Unix0 + 6 * 3600 * 10000000LL, 25569.25},
      {__LINE__, "JST-9", Unix0, 25569.375},
      {__LINE__, "UTC0", Unix0 + 1234 * 10000LL + 5678, 25569.0 + 1234 / 86400000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScopedEnv zone("TZ", c.zone);
    EXPECT_DOUBLE_EQ(FileTimeToLocalDateTime(c.fileTime), c.expected);
  }
  ScopedEnv zone("TZ", "UTC0");
  // A negative time and a date past year 9999 both throw.
  EXPECT_THROW(FileTimeToLocalDateTime(-1), EKestruneError);
  EXPECT_THROW(FileTimeToLocalDateTime(INT64_MAX - 100), EKestruneError);  // beyond year 9999
}

TEST_F(CommonUtilsFiles, SpecialFoldersFollowUserDirsThenHome) {
  ScopedEnv home("HOME", Dir.c_str());
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  // With XDG_CONFIG_HOME unset and no user-dirs file under HOME, the folders fall back to
  // HOME/Desktop and HOME/Documents. An unknown folder number gives an empty path.
  EXPECT_EQ(GetDesktopFolder(), Dir + "/Desktop");
  EXPECT_EQ(GetDocumentsFolder(), Dir + "/Documents");
  EXPECT_EQ(GetSpecialFolderPath(99), "");

  fs::create_directory(Path("cfg"));
  Write("cfg/user-dirs.dirs",
        "# comment\nXDG_DESKTOP_DIR=\"$HOME/\xE3\x83\x87\xE3\x82\xB9\xE3\x82\xAF/\"\n"
        "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  ScopedEnv configSet("XDG_CONFIG_HOME", Path("cfg").c_str());
  // From user-dirs.dirs, $HOME is expanded, the quotes and the trailing slash are dropped, and the
  // comment line is skipped.
  EXPECT_EQ(GetDesktopFolder(), Dir + "/\xE3\x83\x87\xE3\x82\xB9\xE3\x82\xAF");
  EXPECT_EQ(GetDocumentsFolder(), "/srv/docs");
}

TEST_F(CommonUtilsFiles, LoadTextFileDetectsTheByteOrderMark) {
  struct Case {
    int line;
    std::string bytes;
    std::string expected;
  };
  // Every line ending, a lone CR included, becomes CRLF, and a last line without one gets one. A
  // UTF-8 byte-order mark is stripped, and UTF-16 in either byte order becomes UTF-8. A surrogate
  // pair joins into one four-byte character, and a lone surrogate becomes U+FFFD.
  const Case cases[] = {
      {__LINE__, "a\nb", "a\r\nb\r\n"},
      {__LINE__, "a\r\nb\r\n", "a\r\nb\r\n"},
      {__LINE__, "a\rb\r\r\n", "a\r\nb\r\n\r\n"},
      {__LINE__, "", ""},
      {__LINE__, "\xEF\xBB\xBF\xE6\x97\xA5\n", "\xE6\x97\xA5\r\n"},
      {__LINE__, std::string("\xFF\xFE\xE5\x65\x0A\x00", 6), "\xE6\x97\xA5\r\n"},
      {__LINE__, std::string("\xFE\xFF\x65\xE5\x00\x0A", 6), "\xE6\x97\xA5\r\n"},
      {__LINE__, std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80\r\n"},  // surrogate pair
      {__LINE__, std::string("\xFF\xFE\x3D\xD8", 4), "\xEF\xBF\xBD\r\n"},              // lone surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Write("t.txt", c.bytes);
    EXPECT_EQ(LoadTextFile(Path("t.txt")), c.expected);
  }
  EXPECT_THROW(LoadTextFile(Path("missing")), EKestruneError);
  EXPECT_THROW(LoadTextFile(Dir), EKestruneError);
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  // Opening a FIFO with no writer gives empty text here instead of blocking.
  EXPECT_EQ(LoadTextFile(Path("pipe")), "");  // no writer: empty, not a wait
  Write("big", std::string(11, 'x'));
  // The limit includes its own value: 11 bytes fail at 10 and pass at 11.
  EXPECT_THROW(ReadFileBytes(Path("big"), 10), EKestruneError);
  EXPECT_EQ(ReadFileBytes(Path("big"), 11).size(), 11u);
}

TEST_F(CommonUtilsFiles, SaveTextFileEndsEveryLineWithCrLf) {
  struct Case {
    int line;
    std::string text;
    std::string expected;
  };
  // Empty text writes an empty file, but a lone newline still writes one CRLF.
  const Case cases[] = {
      {__LINE__, "a\nb", "a\r\nb\r\n"}, {__LINE__, "a\n", "a\r\n"}, {__LINE__, "a\rb\r\nc", "a\r\nb\r\nc\r\n"},
      {__LINE__, "", ""},               {__LINE__, "\n", "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SaveTextFile(Path("out.txt"), c.text);
    EXPECT_EQ(Read("out.txt"), c.expected);
  }
}

TEST_F(CommonUtilsFiles, FailedSaveKeepsThePreviousFile) {
  Write("keep.txt", "old");
  EXPECT_THROW(SaveTextFile(Path("no/such/folder/x.txt"), "a"), EKestruneError);
  fs::create_directory(Path("locked"));
  Write("locked/keep.txt", "old");
  fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  // Root can write to the folder despite its mode, so the check runs only when writing is really
  // refused.
  if (access(Path("locked").c_str(), W_OK) != 0) {  // not when run as root
    EXPECT_THROW(SaveTextFile(Path("locked/keep.txt"), "new"), EKestruneError);
    EXPECT_EQ(Read("locked/keep.txt"), "old");
  }
  fs::permissions(Path("locked"), fs::perms::owner_all);
  EXPECT_EQ(fs::directory_iterator(Path("locked")) == fs::directory_iterator(), false);
  // Exactly one entry remains after the failed saves, so they left no other file in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("locked")), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kestrune
