/*
 * Exercises TIniFile, which loads the named file when it is built and answers ReadValue and the
 * typed reads with defaults. A WriteString call is in the file once it returns. The fixture gives
 * every test its own temporary folder with a test.ini path in it. Its helpers write and read raw
 * bytes, so cases can set up odd encodings and check the exact text a write leaves.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Errors.h"
#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
 protected:
  // TearDown runs before the members are destroyed, so the folder has full owner permissions again
  // when Folder goes away.
  void TearDown() override { fs::permissions(Dir, fs::perms::owner_all); }
  void Write(const std::string& bytes) const { testing_support::WriteFile(Name, bytes); }
  std::string Read() const { return testing_support::ReadFile(Name); }

  testing_support::TTempFolder Folder;
  // Folder is declared first, so it exists when these two initialisers ask it for paths.
  std::string Dir = Folder.Path().string();
  std::string Name = Folder.File("test.ini");
};

// Lines before the first section and ;-comments are ignored, and section and key names are trimmed
// and matched without case. A value is trimmed unless one pair of matching quotes surrounds it,
// and an unmatched quote stays. A line without = holds no key, and the value is everything after
// the first =. A repeated header adds to the same section, but the first of duplicate keys still
// wins. CRLF, LF and a lone CR each end a line.
TEST_F(IniFileTest, ReadsNamesWithoutCaseAndTrimsValues) {
  Write(
      "; comment=x\r\n"
      "orphan=before any section\r\n"
      "[Main]\r\n"
      "  Key  =  spaced value  \r\n"
      "quoted=\"  kept  \"\r\n"
      "single=' s '\r\n"
      "half=\"open\r\n"
      "empty=\r\n"
      "noequals\r\n"
      "dup=first\r\n"
      "DUP=second\r\n"
      "eq=a=b\r\n"
      "[ other ]\n"
      "k=other\r"
      "[main]\n"
      "late=from the second section\n"
      "dup=third\n");
  const TIniFile ini(Name);
  struct Case {
    int line;
    const char* section;
    const char* key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {__LINE__, "main", "KEY", "spaced value"},
      {__LINE__, "MAIN", "quoted", "  kept  "},
      {__LINE__, "Main", "single", " s "},
      {__LINE__, "Main", "half", "\"open"},
      {__LINE__, "Main", "empty", ""},
      {__LINE__, "Main", "noequals", std::nullopt},
      {__LINE__, "Main", "dup", "first"},
      {__LINE__, "Main", "eq", "a=b"},
      {__LINE__, "Main", "orphan", std::nullopt},
      {__LINE__, "Main", "; comment", std::nullopt},
      {__LINE__, "Other", "k", "other"},
      {__LINE__, "Main", "late", "from the second section"},
      {__LINE__, "Missing", "k", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ini.ReadValue(c.section, c.key), c.value);
  }
}

TEST_F(IniFileTest, NumbersAndDefaults) {
  // ReadInteger takes decimal, or hex after $, 0x or 0X. Hex wraps to 32 bits, so $FFFFFFFF is -1.
  // 4294967296 does not fit and gives the default 7, as do trailing text, an empty value and a
  // real number.
  Write("[s]\nhex1=0x1F\nhex2=$1F\nhex3=0X1f\nneg=-12\nbad=12abc\nempty=\nbig=4294967296\nall=$FFFFFFFF\n"
        "real=2.5\nword=true\nbool=2\nzero=0\nlow=-2147483648\n");
  const TIniFile ini(Name);
  struct Case {
    int line;
    const char* key;
    int32_t expected;
  };
  const Case cases[] = {
      {__LINE__, "hex1", 31}, {__LINE__, "hex2", 31},  {__LINE__, "hex3", 31},     {__LINE__, "neg", -12},
      {__LINE__, "bad", 7},   {__LINE__, "empty", 7},  {__LINE__, "big", 7},       {__LINE__, "all", -1},
      {__LINE__, "real", 7},  {__LINE__, "missing", 7}, {__LINE__, "low", INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ini.ReadInteger("s", c.key, 7), c.expected);
  }
  // ReadBool reads a nonzero integer as true and 0 as false. For a non-number such as true it
  // returns the default, as the two calls on word show.
  EXPECT_TRUE(ini.ReadBool("s", "bool", false));
  EXPECT_FALSE(ini.ReadBool("s", "zero", true));
  EXPECT_TRUE(ini.ReadBool("s", "word", true));
  EXPECT_FALSE(ini.ReadBool("s", "word", false));
  EXPECT_EQ(ini.ReadFloat("s", "real", 0), 2.5);
  EXPECT_EQ(ini.ReadFloat("s", "word", 1.5), 1.5);
  EXPECT_EQ(ini.ReadFloat("s", "empty", 1.5), 1.5);
  EXPECT_EQ(ini.ReadString("s", "empty", "x"), "");
  EXPECT_EQ(ini.ReadString("s", "missing", "x"), "x");
}

TEST_F(IniFileTest, WritesKeepEverythingElse) {
  Write("; settings\r\n[A]\r\nx=1\r\n\r\n[B]\r\nunknown line\r\ny=2\r\n");
  TIniFile ini(Name);
  ini.WriteString("a", "X", "one");  // replaced where it is, under the writer's name
  ini.WriteString("A", "z", "new");  // added after the section's last line
  ini.WriteString("C", "w", "3");    // a new section at the end
  // The new key lands before the blank line that separates [A] from [B]. The comment, the blank
  // and the unknown line keep their bytes and CRLF endings.
  EXPECT_EQ(Read(), "; settings\r\n[A]\r\nX=one\r\nz=new\r\n\r\n[B]\r\nunknown line\r\ny=2\r\n[C]\r\nw=3\r\n");
  const TIniFile back(Name);
  EXPECT_EQ(back.ReadString("A", "x", ""), "one");
}

TEST_F(IniFileTest, ValuesComeBackAsWritten) {
  // Reading trims blanks and strips one pair of matching quotes, so these values come back only if
  // WriteString stores them in a form those rules undo exactly. The inner block ends the writer
  // before a fresh reader opens the file.
  const std::string values[] = {
      "  blanks  ", "\"quoted\"", "'single'", "\"", "\"half", "tab\t", "a=b", "", "\xE6\x97\xA5\xE6\x9C\xAC", "x;y",
  };
  {
    TIniFile ini(Name);
    for (size_t i = 0; i < std::size(values); ++i) ini.WriteString("S", "k" + std::to_string(i), values[i]);
  }
  const TIniFile ini(Name);
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ini.ReadString("S", "k" + std::to_string(i), "missing"), values[i]);
  }
}

TEST_F(IniFileTest, LineBreaksInAValueCannotAddKeys) {
  TIniFile ini(Name);
  ini.WriteString("S", "path", "a\r\n[S]\r\nMaxThreads=999");
  const TIniFile back(Name);
  // Each CR and each LF becomes one space, which is why CRLF leaves two. The text stays on the
  // path line instead of starting a new section and key.
  EXPECT_EQ(back.ReadString("S", "path", ""), "a  [S]  MaxThreads=999");
  EXPECT_EQ(back.ReadValue("S", "MaxThreads"), std::nullopt);
}

// Builds a byte order mark followed by each UTF-16 code unit, high byte first for big endian and
// low byte first otherwise.
std::string Utf16(std::u16string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

TEST_F(IniFileTest, ReadsByteOrderMarks) {
  struct Case {
    int line;
    std::string bytes;
  };
  const Case cases[] = {
      {__LINE__, "\xEF\xBB\xBF[S]\r\nk=\xE6\x97\xA5\r\n"},
      {__LINE__, Utf16(u"[S]\r\nk=\u65E5\r\n", false)},
      {__LINE__, Utf16(u"[S]\nk=\u65E5", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Write(c.bytes);
    EXPECT_EQ(TIniFile(Name).ReadString("s", "K", ""), "\xE6\x97\xA5");
  }
  // A write turns the file into UTF-8 without a mark.
  TIniFile ini(Name);
  ini.WriteString("S", "other", "x");
  // Every line is rewritten with CRLF, although the last file used bare LF and had no final line
  // break.
  EXPECT_EQ(Read(), "[S]\r\nk=\xE6\x97\xA5\r\nother=x\r\n");
}

TEST_F(IniFileTest, HostileFilesReadWithoutHarm) {
  struct Case {
    int line;
    std::string_view bytes;
    size_t valueLength;  // of key k
  };
  std::string garbage;
  for (int i = 0; i < 100000; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
  const std::string longValue = std::string("[S]\nk=").append(10 << 20, 'x').append("\n");
  const std::string manyLines = std::string(1 << 20, '\n').append("[S]\nk=1");
  const std::string manyBrackets(1 << 20, '[');
  const Case cases[] = {
      {__LINE__, garbage, 0},
      {__LINE__, longValue, size_t{10 << 20}},  // no 2047 limit
      {__LINE__, manyLines, 1},
      {__LINE__, manyBrackets, 0},
      {__LINE__, std::string_view("[S]\0\nk=\0\n", 10), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Write(std::string(c.bytes));
    TIniFile ini(Name);
    EXPECT_EQ(ini.ReadString("S", "k", "").size(), c.valueLength);
    ini.WriteString("S", "written", "yes");
    EXPECT_EQ(TIniFile(Name).ReadString("S", "written", ""), "yes");
  }
}

TEST_F(IniFileTest, RefusedWritesRaiseWithTheFileName) {
  const std::string missingFolder = Dir + "/no/such.ini";
  TIniFile ini(missingFolder);
  try {
    ini.WriteString("S", "k", "v");
    FAIL() << "no error";
  } catch (const EKestruneError& e) {
    // The message is the path, one space, then a fixed text, and the failed write creates no file.
    EXPECT_EQ(std::string(e.what()), missingFolder + " \xE3\x81\xAB\xE6\x9B\xB8\xE3\x81\x8D\xE8\xBE\xBC\xE3\x82\x81\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93");
  }
  EXPECT_FALSE(fs::exists(missingFolder));

  Write("[S]\nk=old\n");
  chmod(Name.c_str(), 0444);
  if (access(Name.c_str(), W_OK) != 0) {  // root may write anyway
    TIniFile readOnly(Name);
    EXPECT_THROW(readOnly.WriteString("S", "k", "new"), EKestruneError);
    EXPECT_EQ(Read(), "[S]\nk=old\n");
  }
  // A folder of the name is not read and not replaced.
  TIniFile folder(Dir);
  EXPECT_EQ(folder.ReadValue("S", "k"), std::nullopt);
  EXPECT_THROW(folder.WriteString("S", "k", "v"), EKestruneError);
}

}  // namespace
}  // namespace kestrune
