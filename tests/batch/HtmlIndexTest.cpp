/*
 * Checks the HTML index helpers one by one, then as a whole page. The table tests feed fixed
 * strings to ExpandHtmlMacros, RelativeLink, EncodeUrlPath and FormatHtmlTemplate. HtmlPageTest
 * sets the five fragment settings to short markers and drives one TRunState through
 * AppendHtmlStart, AppendHtmlItem for each input and WriteHtmlPage. It then reads the page back,
 * so the order of the markers shows which fragment was written when.
 */
#include "batch/HtmlIndex.h"

#include <gtest/gtest.h>

#include "batch/RunState.h"
#include "platform/Errors.h"
#include "settings/Settings.h"
#include "tests/batch/FakeBatchHost.h"
#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

using testing_support::ReadFile;
using testing_support::TTempFolder;
using testing_support::WriteFile;

TEST(HtmlMacrosTest, Codes) {
  // Each row carries its own source line, so SCOPED_TRACE names the row that failed.
  struct Row {
    int line;
    std::string text;
    std::string expected;
  };
  // n gives CRLF, s and o the two names passed in, q the count and "@@" a literal "@". Any other
  // code, an "@" at the end or an "@" before a multi-byte character becomes "$ERROR$". The whole
  // character is consumed, so "@é@あx" leaves only "x".
  const Row rows[] = {
      {__LINE__, "<p>@n", "<p>\r\n"},       {__LINE__, "@s|@o|@q", "src|out|7"},
      {__LINE__, "a@@b", "a@b"},            {__LINE__, "@N", "$ERROR$"},
      {__LINE__, "end@", "end$ERROR$"},     {__LINE__, "", ""},
      {__LINE__, "@é@あx", "$ERROR$$ERROR$x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(ExpandHtmlMacros(row.text, "src", "out", 7), row.expected);
  }
  EXPECT_EQ(ExpandHtmlMacros("@s", "@q", "", 7), "@q");  // inserted text is not scanned again
  // ExpandHtmlCount fills in only "@q"; "@s" and "@o" vanish, so "@s@o@q" with count 3 gives "3".
  EXPECT_EQ(ExpandHtmlCount("@s@o@q", 3), "3");
}

TEST(RelativeLinkTest, AgainstTheFileFolder) {
  struct Row {
    int line;
    std::string base;
    std::string file;
    std::string expected;
  };
  // The link is taken from the folder of base, with one ".." per folder left behind. Folder names
  // are compared with case, so "/In" and "/in" share nothing.
  const Row rows[] = {
      {__LINE__, "/in/a.jpg", "/in/small/a.bmp", "small/a.bmp"},
      {__LINE__, "/in/a.jpg", "/out/a.bmp", "../out/a.bmp"},
      {__LINE__, "/in/x/a.jpg", "/in/a.bmp", "../a.bmp"},
      {__LINE__, "/in/a.jpg", "/in/a.bmp", "a.bmp"},
      {__LINE__, "/In/a.jpg", "/in/a.bmp", "../in/a.bmp"},  // folder names differ by case here
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(RelativeLink(row.base, row.file), row.expected);
  }
}

// Names with "#", "?", "%" or a backslash, and names that are not UTF-8, still link to
// their file.
TEST(EncodeUrlPathTest, EverySegmentEncoded) {
  struct Row {
    int line;
    std::string path;
    std::string expected;
  };
  // Only A-Z, a-z, 0-9, "-_.~" and the "/" between segments pass. Every other byte, including each
  // byte of a UTF-8 character or a stray non-UTF-8 byte, becomes "%" and two upper-case hex
  // digits.
  const Row rows[] = {
      {__LINE__, "a.jpg", "a.jpg"},
      {__LINE__, "../out/a b.png", "../out/a%20b.png"},
      {__LINE__, "#1?x=50%.png", "%231%3Fx%3D50%25.png"},
      {__LINE__, "a\\b.jpg", "a%5Cb.jpg"},
      {__LINE__, "c:x.jpg", "c%3Ax.jpg"},
      {__LINE__, "\xff\xfe.jpg", "%FF%FE.jpg"},
      {__LINE__, "写真/猫.jpg", "%E5%86%99%E7%9C%9F/%E7%8C%AB.jpg"},
      {__LINE__, "A-Z_a~z.09", "A-Z_a~z.09"},
      {__LINE__, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(EncodeUrlPath(row.path), row.expected);
  }
}

TEST(HtmlTemplateTest, Formatting) {
  struct Row {
    int line;
    std::string templ;
    std::string expected;  // empty: a conversion error
  };
  // The template takes exactly one value: "%%" is a percent sign, "%s" and "%0:s" the value, and
  // "%5s" the value right-aligned in five places. A second "%s", index 1, any other conversion or
  // a lone "%" throws. The value "T%1" is not scanned again.
  const Row rows[] = {
      {__LINE__, "<body>%s</body>", "<body>T%1</body>"},
      {__LINE__, "50%%:%s", "50%:T%1"},
      {__LINE__, "%0:s|%0:s", "T%1|T%1"},
      {__LINE__, "[%5s]", "[  T%1]"},
      {__LINE__, "%s%s", ""},
      {__LINE__, "50% off", ""},
      {__LINE__, "%d", ""},
      {__LINE__, "%1:s", ""},
      {__LINE__, "end%", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    if (row.expected.empty()) EXPECT_THROW(FormatHtmlTemplate(row.templ, "T%1"), EKestruneError);
    else EXPECT_EQ(FormatHtmlTemplate(row.templ, "T%1"), row.expected);
  }
}

class HtmlPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings.SetSampleDirectory(Folder.Path().string() + "\\samples\\");
    std::filesystem::create_directories(Folder.Path() / "samples");
    Settings.SetHTMLOnStart("[S@q]");
    Settings.SetHTMLOnItem("[I%n|@s|@o]");
    Settings.SetHTMLOnNth("[N]");
    Settings.SetHTMLOnRemain("[R]");
    Settings.SetHTMLOnEnd("[E]");
  }
  // Runs the page points for Count inputs, all written.
  std::string Page(int32_t count) {
    // Files is only sized here, which gives the count that "@q" prints.
    Files.assign(count, "");
    TRunState state(Settings, Host, Files);
    // Without samples/template.html the page is just the fragments followed by CRLF.
    state.HtmlTemplate = LoadHtmlTemplate(Settings);
    AppendHtmlStart(state);
    for (state.Index = 0; state.Index < count; ++state.Index) {
      state.Info.Name = Folder.File("in" + std::to_string(state.Index + 1) + ".jpg");
      state.LastOutputName = Folder.File("out/o.png");
      AppendHtmlItem(state);
    }
    WriteHtmlPage(state);
    // The page goes beside the inputs, or beside the outputs when HTMLReversePlace is set, and
    // each item's links are relative to that folder.
    return ReadFile(Folder.File(Settings.HTMLReversePlace() ? "out/template.html" : "template.html"));
  }
  TTempFolder Folder;
  TSettings Settings{"/prog"};
  TFakeBatchHost Host;
  std::vector<std::string> Files;
};

TEST_F(HtmlPageTest, NthFragmentsAndFillIns) {
  // With 3, "[N]" follows every third item, including the last item when it ends a row. Seven
  // items leave a row of one, so two "[R]" fill it before "[E]".
  Settings.SetHtmlNth(3);
  EXPECT_EQ(Page(7),
            "[S7][Iin1|in1.jpg|out/o.png][Iin2|in2.jpg|out/o.png][Iin3|in3.jpg|out/o.png][N]"
            "[Iin4|in4.jpg|out/o.png][Iin5|in5.jpg|out/o.png][Iin6|in6.jpg|out/o.png][N]"
            "[Iin7|in7.jpg|out/o.png][R][R][E]\r\n");
  EXPECT_EQ(Page(6),
            "[S6][Iin1|in1.jpg|out/o.png][Iin2|in2.jpg|out/o.png][Iin3|in3.jpg|out/o.png][N]"
            "[Iin4|in4.jpg|out/o.png][Iin5|in5.jpg|out/o.png][Iin6|in6.jpg|out/o.png][E]\r\n");
  // A negative value still breaks after every second item, but the short last row gets no "[R]".
  Settings.SetHtmlNth(-2);
  EXPECT_EQ(Page(3), "[S3][Iin1|in1.jpg|out/o.png][Iin2|in2.jpg|out/o.png][N][Iin3|in3.jpg|out/o.png][E]\r\n");
}

TEST_F(HtmlPageTest, ReversedPlaceAndTemplate) {
  std::filesystem::create_directories(Folder.Path() / "out");
  WriteFile(Folder.File("samples/template.html"), "<html>\n%s\n</html>\n");
  Settings.SetHTMLReversePlace(true);
  // The template's "%s" takes the whole page, and its LF line ends come out as CRLF.
  EXPECT_EQ(Page(1), "<html>\r\n[S1][Iin1|../in1.jpg|o.png][E]\r\n</html>\r\n");
}

TEST_F(HtmlPageTest, ValuesEscapedAndAtCodesOfNames) {
  Settings.SetHTMLOnItem("<a href=\"@s\">%n</a>");
  Files.assign(1, "");
  TRunState state(Settings, Host, Files);
  state.Info.Name = "/in/a&<b>\"@@.jpg";
  state.LastOutputName = "/in/x.png";
  AppendHtmlItem(state);
  // The name given through %n is HTML-escaped, and its "@@" is still read as an "@" code. The @s
  // link is percent-encoded and keeps both "@" as "%40%40".
  EXPECT_EQ(state.HtmlText, "<a href=\"a%26%3Cb%3E%22%40%40.jpg\">a&amp;&lt;b&gt;&quot;@</a>");
}

}  // namespace
}  // namespace kestrune
