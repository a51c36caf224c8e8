#include "platform/TextFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune {
namespace {

TEST(TextFilesTest, SplitLinesAtEveryKindOfBreak) {
  using TLines = std::vector<std::string>;
  struct Case {
    int line;
    std::string text;
    TLines expected;
  };
  const Case cases[] = {
      {__LINE__, "", {}},
      {__LINE__, "a", {"a"}},
      {__LINE__, "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {__LINE__, "a\r\n", {"a"}},                 // a break at the end adds no line
      {__LINE__, "\n\r\n\r", {"", "", ""}},       // empty lines between breaks stay
      {__LINE__, "a\n\rb", {"a", "", "b"}},       // LF CR is two breaks
      {__LINE__, std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitLines(c.text), c.expected);
  }
}

TEST(TextFilesTest, SplitLinesAtAnExtraSeparator) {
  using TLines = std::vector<std::string>;
  struct Case {
    int line;
    std::string text;
    TLines expected;
  };
  const Case cases[] = {
      {__LINE__, "a;b\r\nc", {"a", "b", "c"}},
      {__LINE__, "a;", {"a"}},
      {__LINE__, ";;", {"", ""}},
      {__LINE__, "a\r;b", {"a", "", "b"}},  // CR then ";" are two breaks
      {__LINE__, "a;\nb", {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitLines(c.text, ';'), c.expected);
  }
}

}  // namespace
}  // namespace kestrune
