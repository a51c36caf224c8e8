/*
 * Checks that SaveSettings and LoadSettings carry every TSettings value through an INI file and
 * back again. Each test gets a fresh temporary folder and a TFakeSettingsHost, which receives the
 * window position and records what loading reports to the window. Snapshot reads every setting
 * through the SettingAccess table, so one comparison covers them all. The tests cover the default
 * file's exact layout, a full round trip with unusual values, partial, missing, foreign and
 * malformed files, how value forms parse, and a save that fails.
 */
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "settings/PathMacros.h"
#include "tests/settings/FakeSettingsHost.h"
#include "tests/settings/SettingsByName.h"
#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Folder is declared before Dir and Name because their initializers call it, and members
// initialize in declaration order, so moving it below them would use a folder not yet built.
class SettingsFileTest : public ::testing::Test {
 protected:
  // Write and Read work on raw bytes, so tests can plant CR LF endings, byte-order marks or binary
  // noise and can check saved bytes exactly.
  void Write(const std::string& bytes) const { testing_support::WriteFile(Name, bytes); }
  std::string Read() const { return testing_support::ReadFile(Name); }
  // Every setting but the status bar's text, which no file holds.
  static std::vector<std::pair<std::string, TValue>> Snapshot(const TSettings& s) {
    std::vector<std::pair<std::string, TValue>> values;
    // SettingAccess pairs each setting name with a reader and a writer, so comparing two of these
    // name/value lists points at the setting that differs.
    for (const TSettingAccess& entry : SettingAccess())
      if (entry.Name != "StatusView") values.emplace_back(entry.Name, entry.Read(s));
    return values;
  }

  testing_support::TTempFolder Folder;
  std::string Dir = Folder.Path().string();
  std::string Name = Folder.File("brenlow.ini");
  TFakeSettingsHost Host;
};

TEST_F(SettingsFileTest, SavedDefaultsListEverySectionAndKeyInOrder) {
  TSettings settings("/opt/k", &Host);
  SaveSettings(settings, Name);
  const std::string text = Read();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // No line is blank, and each one ends in CR before the LF that getline strips, so the saved
    // file uses CR LF endings throughout.
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    lines.push_back(line.substr(0, line.size() - 1));
  }
  // There are 76 keys: the 75 settings less StatusView give 74, plus Top and Left from the host.
  // The 8 section headers bring the total to 84 lines.
  ASSERT_EQ(lines.size(), 76u + 8u);
  std::vector<std::string> sections;
  for (const std::string& line : lines)
    if (line.front() == '[') sections.push_back(line);
  EXPECT_EQ(sections, (std::vector<std::string>{"[Window]", "[Files]", "[Directories]", "[Output]", "[Resize]", "[HTML]",
                                                 "[Filter]", "[Other]"}));
  // Paths keep their %a macro and backslashes, except LastDirectory, which is written already
  // expanded from the folder passed to the constructor.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 14),
            (std::vector<std::string>{"[Window]", "StayOnTop=1", "Top=20", "Left=20", "Idle=1", "[Files]",
                                      "MapFile=%a\\map.ini", "ClipboardFile=%a\\clipboard.bmp", "[Directories]",
                                      "SpiDirectory=%a\\", "SampleDirectory=%a\\samples\\",
                                      "LastDirectory=/opt/k/samples/", "[Output]", "FilePattern=%p\\%n_s.bmp"}));
  const TIniFile ini(Name);
  struct Case {
    int line;
    const char* section;
    const char* key;
    const char* value;
  };
  // These spot checks reach past the first fourteen lines: enumerations are written as numbers,
  // the filter order as a digit string, and an empty setting as an empty value.
  const Case cases[] = {
      {__LINE__, "Resize", "Method", "36"},
      {__LINE__, "Resize", "WidthValue", "100"},
      {__LINE__, "Resize", "ValueType", "1"},
      {__LINE__, "Resize", "RatioBase", "1"},
      {__LINE__, "Filter", "GammaCorrectionValue", "1"},
      {__LINE__, "Output", "JPEGQuality", "80"},
      {__LINE__, "Other", "FilterOrder", "012345678"},
      {__LINE__, "Other", "LogFileName", ""},
      {__LINE__, "HTML", "Nth", "0"},
      {__LINE__, "HTML", "OnItem", R"(<a href="@s"><img src="@o" width="%x" height="%y" alt="%n.%e"></a>@n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ini.ReadValue(c.section, c.key), c.value);
  }

  TSettings loaded("/opt/k", &Host);
  LoadSettings(loaded, Name);
  EXPECT_EQ(Snapshot(loaded), Snapshot(settings));
}

TEST_F(SettingsFileTest, EveryKeyRoundTrips) {
  TFakeSettingsHost other;
  other.Top = -5;
  other.Left = 1234;
  // Top -5 and Left 1234 come from this second host when saving, and loading must hand them on to
  // the fixture's Host.
  TSettings settings("/opt/k", &other);
  // Absolute sizes without the ratio kept, so that each size field keeps its own value.
  settings.SetValueType(vtAbsolute);
  settings.SetKeepRatio(false);
  int32_t number = 1000;
  // Every other setting gets a value unlike its default. Booleans are flipped, integers count up
  // from 1001 and doubles are 0.1 times the next count. Texts get outer blanks, double quotes and
  // non-ASCII bytes that a careless parser would trim or strip.
  for (const TSettingAccess& entry : SettingAccess()) {
    const TValue value = entry.Read(settings);
    // ValueType and KeepRatio were already set above, and StatusView is never stored.
    if (entry.Name == "ValueType" || entry.Name == "KeepRatio" || entry.Name == "StatusView") continue;
    if (entry.Name == "RatioBase") {
      entry.Write(settings, int32_t{rbMax});
    } else if (entry.Name == "Method") {
      // 0x51 holds 1 in its low nibble and 5 in the next one, and these come back below as
      // EnlargeItem 1 and ReduceItem 5.
      entry.Write(settings, int32_t{0x51});
    } else if (std::holds_alternative<bool>(value)) {
      entry.Write(settings, !std::get<bool>(value));
    } else if (std::holds_alternative<int32_t>(value)) {
      entry.Write(settings, ++number);
    } else if (std::holds_alternative<double>(value)) {
      entry.Write(settings, 0.1 * ++number);
    } else {
      entry.Write(settings, "  \"" + entry.Name + "\xE6\x97\xA5\xE6\x9C\xAC\" ");
    }
  }
  // Quotes inside a value, and values wrapped in double or single quotes, must come back
  // unchanged.
  settings.SetTimeFormat("yyyy\"\xE5\xB9\xB4\"mm\"\xE6\x9C\x88\" '\xE3\x81\x8B'");
  settings.SetPostExec("\"quoted\"");
  settings.SetLogFileName("'single'");
  // An empty OnNth is saved, and it must load as empty rather than fall back to a default.
  settings.SetHTMLOnNth("");
  settings.SetFilePattern("%p\\out\\%n.png");
  SaveSettings(settings, Name);

  TSettings loaded("/elsewhere", &Host);
  LoadSettings(loaded, Name);
  EXPECT_EQ(Snapshot(loaded), Snapshot(settings));
  EXPECT_EQ(Host.Top, -5);
  EXPECT_EQ(Host.Left, 1234);
  EXPECT_EQ(loaded.TimeFormat(), "yyyy\"\xE5\xB9\xB4\"mm\"\xE6\x9C\x88\" '\xE3\x81\x8B'");
  EXPECT_EQ(loaded.EnlargeItem(), 1);
  EXPECT_EQ(loaded.ReduceItem(), 5);

  // Saving again over the file changes no byte of it.
  const std::string first = Read();
  // loaded equals settings, and Host now holds -5 and 1234, so a second save must produce the same
  // bytes and the writer's output must be stable.
  SaveSettings(loaded, Name);
  EXPECT_EQ(Read(), first);
}

TEST_F(SettingsFileTest, APartialFileMerges) {
  // The file has LF endings and a single key, so every setting it lacks keeps the value it had
  // before loading.
  Write("[Resize]\nMethod=83\n");
  TSettings settings("/opt/k", &Host);
  settings.SetHtmlNth(7);
  settings.SetDoTrim(true);
  settings.SetTimeFormat("hh");
  auto expected = Snapshot(settings);
  LoadSettings(settings, Name);
  for (auto& [name, value] : expected) {
    // 83 is 0x53. HtmlNth is expected back at 0 although the file has no Nth key, so loading
    // resets it regardless of the file.
    if (name == "Method") value = int32_t{0x53};
    if (name == "HtmlNth") value = int32_t{0};
  }
  EXPECT_EQ(Snapshot(settings), expected);
  // The file has no Top or Left, so no position call is made. The only host call is LMapHidden,
  // which follows EnableLMap being false.
  EXPECT_EQ(Host.Calls, std::vector<std::string>{"LMapHidden"});
}

TEST_F(SettingsFileTest, AMissingFileResetsOnlyNthAndRewritesTheSizeFields) {
  TSettings settings("/opt/k", &Host);
  settings.SetHtmlNth(3);
  settings.SetKeepRatio(false);
  // No file is read, yet loading still rewrites the size texts in evaluated form: abc evaluates to
  // 0 and " 50 " to 50. KeepRatio is off, so neither field is copied into the other.
  settings.SetWidthText("abc");
  settings.SetHeightText(" 50 ");
  settings.SetEnableLMap(true);
  bool conditionUpdated = false;
  // Loading notifies the ConditionControl observers even when the file is absent.
  settings.AddObserver([&](TSettingId id) { conditionUpdated |= id == TSettingId::ConditionControl; });
  LoadSettings(settings, Dir + "/missing.ini");
  EXPECT_EQ(settings.HtmlNth(), 0);
  EXPECT_EQ(settings.WidthText(), "0");
  EXPECT_EQ(settings.HeightText(), "50");
  EXPECT_TRUE(conditionUpdated);
  // EnableLMap being true makes loading report LMapShown instead.
  EXPECT_EQ(Host.Calls, std::vector<std::string>{"LMapShown"});
  EXPECT_FALSE(fs::exists(Dir + "/missing.ini"));
}

TEST_F(SettingsFileTest, ValueFormsAndTheOrderOfKeys) {
  struct Case {
    int line;
    std::string file;
    std::function<void(TSettings&)> before;
    std::function<void(const TSettings&)> check;
  };
  const auto none = [](TSettings&) {};
  // Each row writes its own file and runs before on fresh settings, then loads the file and checks
  // the result. The rows show that KeepRatio=2 counts as true, while the text true leaves it
  // false. JPEGQuality accepts 0x and $ hex, ignores 12abc and keeps 500 without clamping.
  // WidthValue followed by HeightValue, under linked relative sizes, ends as 80|80. Sections and
  // keys match regardless of case, and the first occurrence of a key wins.
  const Case cases[] = {
      {__LINE__, "[Resize]\nKeepRatio=2\n", [](TSettings& s) { s.SetKeepRatio(false); },
       [](const TSettings& s) { EXPECT_TRUE(s.KeepRatio()); }},
      {__LINE__, "[Resize]\nKeepRatio=true\n", [](TSettings& s) { s.SetKeepRatio(false); },
       [](const TSettings& s) { EXPECT_FALSE(s.KeepRatio()); }},
      {__LINE__, "[Resize]\nKeepRatio=\n", none, [](const TSettings& s) { EXPECT_TRUE(s.KeepRatio()); }},
      {__LINE__, "[Output]\nJPEGQuality=0x1F\n", none, [](const TSettings& s) { EXPECT_EQ(s.JpegQuality(), 31); }},
      {__LINE__, "[Output]\nJPEGQuality=$1F\n", none, [](const TSettings& s) { EXPECT_EQ(s.JpegQuality(), 31); }},
      {__LINE__, "[Output]\nJPEGQuality=12abc\n", none, [](const TSettings& s) { EXPECT_EQ(s.JpegQuality(), 80); }},
      {__LINE__, "[Output]\nJPEGQuality=500\n", none, [](const TSettings& s) { EXPECT_EQ(s.JpegQuality(), 500); }},
      {__LINE__, "[Resize]\nValueType=2\n", none, [](const TSettings& s) { EXPECT_EQ(s.ValueType(), vtRelative); }},
      {__LINE__, "[Resize]\nValueType=256\n", none, [](const TSettings& s) { EXPECT_EQ(s.ValueType(), vtAbsolute); }},
      {__LINE__, "[Resize]\nRatioBase=7\n", none, [](const TSettings& s) { EXPECT_EQ(s.RatioBase(), rbHeight); }},
      {__LINE__, "[Resize]\nRatioBase=258\n", none, [](const TSettings& s) { EXPECT_EQ(s.RatioBase(), rbLong); }},
      {__LINE__, "[Resize]\nMethod=4\n", none, [](const TSettings& s) { EXPECT_EQ(s.Method(), 36); }},
      {__LINE__, "[Resize]\nMethod=32\n", [](TSettings& s) { s.SetMethod(0x53); },
       [](const TSettings& s) { EXPECT_EQ(s.Method(), 0x23); }},
      {__LINE__, "[HTML]\nOnNth=\n", [](TSettings& s) { s.SetHTMLOnNth("x"); },
       [](const TSettings& s) { EXPECT_EQ(s.HTMLOnNth(), ""); }},
      {__LINE__, "[HTML]\n", [](TSettings& s) { s.SetHTMLOnNth("x"); },
       [](const TSettings& s) { EXPECT_EQ(s.HTMLOnNth(), "x"); }},
      {__LINE__, "[Resize]\nWidthValue=50\nHeightValue=80\n", none,
       [](const TSettings& s) { EXPECT_EQ(s.WidthText() + "|" + s.HeightText(), "80|80"); }},
      {__LINE__, "[Resize]\nWidthValue=50\n", none,
       [](const TSettings& s) { EXPECT_EQ(s.WidthText() + "|" + s.HeightText(), "50|50"); }},
      {__LINE__, "[Resize]\nValueType=0\n", none,
       [](const TSettings& s) { EXPECT_EQ(s.WidthText() + "|" + s.HeightText(), "1920|1080"); }},
      {__LINE__, "[Resize]\nValueType=0\nKeepRatio=1\nWidthValue=640\nHeightValue=480\n", none,
       [](const TSettings& s) {
         // With absolute sizes and the ratio kept, both fields keep their own values and the
         // ratio-base list becomes enabled.
         EXPECT_EQ(s.WidthText() + "|" + s.HeightText(), "640|480");
         EXPECT_TRUE(s.ConditionControlEnabled());
       }},
      {__LINE__, "[Filter]\nGammaCorrectionValue=2.2\nContrastCorrectionValue=x\n", none,
       [](const TSettings& s) { EXPECT_EQ(s.GammaValue(), 2.2); EXPECT_EQ(s.ContrastValue(), 1.0); }},
      {__LINE__, "[Other]\nMaxThreads=-7\nDisableIL=-1\n", none,
       [](const TSettings& s) { EXPECT_EQ(s.MaxThreads(), -7); EXPECT_TRUE(s.DisableIL()); }},
      {__LINE__, "[Window]\nTop=-300\nLeft=99999\nIdle=0\n", none,
       [](const TSettings& s) { EXPECT_FALSE(s.IdleMode()); }},
      {__LINE__, "[window]\nstayontop=0\n[WINDOW]\nSTAYONTOP=1\n", none,
       [](const TSettings& s) { EXPECT_FALSE(s.StayOnTop()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Write(c.file);
    // A fresh host for each row keeps one row's window calls and position from reaching the next
    // row.
    TFakeSettingsHost host;
    TSettings settings("/opt/k", &host);
    c.before(settings);
    LoadSettings(settings, Name);
    c.check(settings);
  }
}

TEST_F(SettingsFileTest, AFileFromTheOtherSystemLoads) {
  // CR LF line ends, a byte-order mark, backslash paths, blanks around names and values.
  Write(
      "\xEF\xBB\xBF[Window]\r\nTop=100\r\nLeft=200\r\n"
      "[Files]\r\n MapFile = %a\\maps\\map.ini \r\nClipboardFile=\"%d\\clip board.bmp\"\r\n"
      "[Output]\r\nFilePattern=%p\\small\\%n.jpg\r\n"
      "[Other]\r\nTimeFormat=yyyy\"\xE5\xB9\xB4\"\r\nLogFileName=C:\\logs\\k.log\r\n");
  // The byte-order mark and CR LF endings are accepted. Blanks around keys and values are dropped
  // and surrounding double quotes are removed, while quotes inside a value, backslashes and
  // non-ASCII bytes stay as written.
  TSettings settings("/opt/k", &Host);
  LoadSettings(settings, Name);
  EXPECT_EQ(Host.Top, 100);
  EXPECT_EQ(Host.Left, 200);
  EXPECT_EQ(settings.MapFile(), "%a\\maps\\map.ini");
  // ExpandPathSetting replaces %a with the given folder and turns the backslashes into slashes.
  EXPECT_EQ(ExpandPathSetting(settings.MapFile(), "/opt/k"), "/opt/k/maps/map.ini");
  EXPECT_EQ(settings.ClipboardFile(), "%d\\clip board.bmp");
  EXPECT_EQ(settings.FilePattern(), "%p\\small\\%n.jpg");
  EXPECT_EQ(settings.TimeFormat(), "yyyy\"\xE5\xB9\xB4\"");
  EXPECT_EQ(settings.LogFileName(), "C:\\logs\\k.log");
}

TEST_F(SettingsFileTest, HostileFilesLoadWithoutHarm) {
  std::string garbage;
  // The 200000 bytes come from a fixed formula, so every run feeds in the same binary noise.
  for (int i = 0; i < 200000; ++i) garbage += static_cast<char>((i * 131 + i / 7) & 0xFF);
  // The list also has a 10 MiB value, lines with no '=', an unclosed section header, numbers
  // beyond 64 bits and duplicate keys. The duplicate file comes last, so the reload below reads
  // it.
  const std::string files[] = {
      garbage,
      "[Other]\nTimeFormat=" + std::string(10 << 20, 'y') + "\n",
      "[Resize]\nMethod\nWidthValue\n=5\n[Resize\nMethod=83",
      "[Output]\nJPEGQuality=99999999999999999999\nPNGCompressLevel=-99999999999\n",
      "[Output]\nJPEGQuality=7\nJPEGQuality=9\n[Output]\nJPEGQuality=11\n",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file.substr(0, 40));
    Write(file);
    TSettings settings("/opt/k", &Host);
    EXPECT_NO_THROW(LoadSettings(settings, Name));
    // Only the 10 MiB file skips the save.
    if (file.size() < (1 << 20)) {
      EXPECT_NO_THROW(SaveSettings(settings, Name));
    }
  }
  TSettings settings("/opt/k", &Host);
  LoadSettings(settings, Name);
  EXPECT_EQ(settings.JpegQuality(), 7);  // the first of duplicate keys
  // A folder where the file should be: nothing is read, saving is refused.
  EXPECT_NO_THROW(LoadSettings(settings, Dir));
  EXPECT_THROW(SaveSettings(settings, Dir), EKestruneError);
}

TEST_F(SettingsFileTest, ARefusedWriteStopsTheSave) {
  // The parent folder no/ does not exist, so the write cannot open the file.
  const std::string missing = Dir + "/no/brenlow.ini";
  TSettings settings("/opt/k", &Host);
  try {
    SaveSettings(settings, missing);
    FAIL() << "no error";
  } catch (const EKestruneError& e) {
    // The message is the path, followed by a space and a fixed text.
    EXPECT_EQ(std::string(e.what()), missing + " \xE3\x81\xAB\xE6\x9B\xB8\xE3\x81\x8D\xE8\xBE\xBC\xE3\x82\x81\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93");
  }
  EXPECT_FALSE(fs::exists(Dir + "/no"));
}

}  // namespace
}  // namespace kestrune
