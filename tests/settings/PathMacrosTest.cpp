/*
 * Checks ExpandPathMacros and ExpandPathSetting against fixed HOME and XDG_CONFIG_HOME values.
 * SetUp saves the caller's values and TearDown unsets both, then restores only those that existed,
 * so a variable that was unset stays unset.
 */
#include "settings/PathMacros.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kestrune {
namespace {

class PathMacrosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
      if (const char* value = std::getenv(name)) Saved.emplace_back(name, value);
    setenv("HOME", "/home/u%d", 1);  // a "%" in an inserted folder is not read again
    setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
  }
  void TearDown() override {
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    for (const auto& [name, value] : Saved) setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> Saved;
};

TEST_F(PathMacrosTest, MacrosAndErrors) {
  struct Case {
    int line;
    std::string text;
    std::string expanded;
  };
  // %a gives the second argument, and %d and %m append Desktop and Documents to HOME. %% gives
  // "%". An unknown, uppercase, trailing or non-ASCII macro becomes $ERROR$ and consumes the whole
  // UTF-8 character after "%".
  const Case cases[] = {
      {__LINE__, "%a\\map.ini", "/opt/k%m\\map.ini"},
      {__LINE__, "%d/out", "/home/u%d/Desktop/out"},
      {__LINE__, "%m", "/home/u%d/Documents"},
      {__LINE__, "100%%", "100%"},
      {__LINE__, "100%", "100$ERROR$"},
      {__LINE__, "%x\\a", "$ERROR$\\a"},
      {__LINE__, "%A%D%M", "$ERROR$$ERROR$$ERROR$"},
      {__LINE__, "%%a", "%a"},
      {__LINE__, "no macro", "no macro"},
      {__LINE__, "", ""},
      {__LINE__, "%\xE6\x97\xA5x", "$ERROR$x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ExpandPathMacros(c.text, "/opt/k%m"), c.expanded);
  }
}

TEST_F(PathMacrosTest, PathSettingsReadBackslashesAsSeparators) {
  setenv("HOME", "/home/a\\b", 1);
  // Only backslashes written in the setting become "/"; those inside the inserted folder or HOME
  // stay as they are.
  EXPECT_EQ(ExpandPathSetting("%a\\samples\\", "/opt/x\\y"), "/opt/x\\y/samples/");
  EXPECT_EQ(ExpandPathSetting("%d\\clip.bmp", "/opt"), "/home/a\\b/Desktop/clip.bmp");
  EXPECT_EQ(ExpandPathSetting("%%\\", "/opt"), "%/");
}

}  // namespace
}  // namespace kestrune
