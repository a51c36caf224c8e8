#include "platform/TextFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune {
namespace {

TEST(TextFilesTest, SplitLinesAtEveryKindOfBreakAndAnExtraSeparator) {
  using TLines = std::vector<std::string>;
  struct Case {
    int line;
    std::string text;
    char separator;
    TLines expected;
  };
  const Case cases[] = {
      {__LINE__, "", '\n', {}},
      {__LINE__, "a", '\n', {"a"}},
      {__LINE__, "a\r\nb\rc\nd", '\n', {"a", "b", "c", "d"}},
      {__LINE__, "a\r\n", '\n', {"a"}},                 // a break at the end adds no line
      {__LINE__, "\n\r\n\r", '\n', {"", "", ""}},       // empty lines between breaks stay
      {__LINE__, "a\n\rb", '\n', {"a", "", "b"}},       // LF CR is two breaks
      {__LINE__, std::string("a\0b\n", 4), '\n', {std::string("a\0b", 3)}},
      {__LINE__, "a;b\r\nc", ';', {"a", "b", "c"}},
      {__LINE__, "a;", ';', {"a"}},
      {__LINE__, ";;", ';', {"", ""}},
      {__LINE__, "a\r;b", ';', {"a", "", "b"}},  // CR then ";" are two breaks
      {__LINE__, "a;\nb", ';', {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitLines(c.text, c.separator), c.expected);
  }
}

}  // namespace
}  // namespace kestrune
