/*
 * Runs whole conversions through BatchFixture and checks what lands on disk. It covers the writer
 * chosen by the pattern's extension, the depth in the written header, free-name search under
 * AvoidCollision, NULs and links in names, time stamps, name codes, auto-rotation and the HTML
 * page beside the outputs. Each test fills Files, sets Settings and calls Run. It then reads files
 * and the log, whose first entry is START and whose second is the first file's result.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "imageio/CommonUtils.h"
#include "tests/batch/BatchFixture.h"

namespace kestrune {
namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

class OutputStepTest : public BatchFixture {};

// Bits per pixel as the written file's header gives it.
int BitsPerPixel(const std::string& bytes) {
  if (bytes.rfind("BM", 0) == 0) return static_cast<uint8_t>(bytes[28]);
  if (bytes.rfind("\x89PNG", 0) == 0) {
    const int depth = static_cast<uint8_t>(bytes[24]);
    // Indexed by PNG colour type: grey 1, RGB 3, palette 1, grey with alpha 2, RGBA 4. Types 1 and
    // 5 are undefined and count as 0.
    const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    return depth * channels[static_cast<uint8_t>(bytes[25])];
  }
  return 0;
}

TEST_F(OutputStepTest, EveryOutputExtension) {
  struct Row {
    int line;
    std::string extension;
    std::string written;  // the name's extension on disk
    std::string magic;
    int bits;  // 0: not checked
  };
  // A digit after the extension sets the written depth and is dropped from the name, whose case is
  // kept, so ".Png4" writes a 4-bit "a.Png". ".ppm" and ".pnm" are written as plain-text "P3".
  const Row rows[] = {
      {__LINE__, ".bmp", ".bmp", "BM", 24},         {__LINE__, ".jpg", ".jpg", "\xFF\xD8", 0},
      {__LINE__, ".jpeg", ".jpeg", "\xFF\xD8", 0},  {__LINE__, ".JFIF", ".JFIF", "\xFF\xD8", 0},
      {__LINE__, ".png", ".png", "\x89PNG", 24},    {__LINE__, ".gif", ".gif", "GIF8", 0},
      {__LINE__, ".ppm", ".ppm", "P3", 0},          {__LINE__, ".pnm", ".pnm", "P3", 0},
      {__LINE__, ".psd", ".psd", "8BPS", 0},        {__LINE__, ".png8", ".png", "\x89PNG", 8},
      {__LINE__, ".bmp8", ".bmp", "BM", 8},         {__LINE__, ".Png4", ".Png", "\x89PNG", 4},
      {__LINE__, ".bmp4", ".bmp", "BM", 4},
  };
  Files = {Picture("in/a.bmp")};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Settings.SetFilePattern("%p\\..\\out\\%n" + row.extension);
    Run();
    const std::string bytes = ReadFile(Folder.File("out/a" + row.written));
    EXPECT_EQ(bytes.substr(0, row.magic.size()), row.magic);
    if (row.bits != 0) {
      EXPECT_EQ(BitsPerPixel(bytes), row.bits);
    }
    EXPECT_EQ(LogLines()[1], "INFO  - Succeded: " + Files[0]);
    // Removing out and restarting the log makes each row write and log as if it ran first.
    std::filesystem::remove_all(Folder.Path() / "out");
    RestartLog();
  }
}

TEST_F(OutputStepTest, UnknownExtensionFailsTheFile) {
  Files = {Picture("a.bmp")};
  Settings.SetFilePattern("%p/%n.xyz");
  Settings.SetHTMLGenerate(true);
  Run();
  const std::vector<std::string> log = LogLines();
  // The four lines are START, the warning, "Failed" and END; no file with the unknown extension is
  // written.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1], "WARN  - No writer for the extension of " + Folder.File("a.xyz"));
  EXPECT_EQ(log[2], "INFO  - Failed: " + Files[0]);
  EXPECT_FALSE(std::filesystem::exists(Folder.File("a.xyz")));
}

TEST_F(OutputStepTest, ClipboardPatternWritesNothing) {
  Files = {Picture("a.bmp")};
  Settings.SetFilePattern("*");
  Settings.SetOpenFolder(true);
  Settings.SetTimeStampCopy(true);
  Settings.SetHTMLGenerate(true);
  const std::vector<std::string> before = Folder.Entries();
  Run();
  // "*" hands the picture to the host's clipboard, and OpenFolder then opens an empty path. No
  // picture file is written, and the page holds only its start and end.
  EXPECT_EQ(Host.CallsStartingWith("Clipboard"), std::vector<std::string>({"Clipboard 20x15"}));
  EXPECT_EQ(LogLines()[1], "INFO  - Succeded: " + Files[0]);
  EXPECT_EQ(Host.CallsStartingWith("Open"), std::vector<std::string>({"Open "}));
  std::vector<std::string> after = Folder.Entries();
  std::erase(after, "template.html");
  EXPECT_EQ(after, before);
  EXPECT_EQ(ReadFile(Folder.File("template.html")), "<p>\r\n</p>\r\n");
}

TEST_F(OutputStepTest, AvoidCollisionNeverReplacesAFile) {
  Files = {Picture("a.bmp"), Picture("b.bmp")};
  WriteFile(Folder.File("a_s.bmp"), "older a");
  WriteFile(Folder.File("a_s[1].bmp"), "older a 1");
  Settings.SetAvoidCollision(true);
  Run();
  EXPECT_EQ(ReadFile(Folder.File("a_s.bmp")), "older a");
  EXPECT_EQ(ReadFile(Folder.File("a_s[1].bmp")), "older a 1");
  // Bracketed numbers count up from 1 past every existing name, while b, with no clash, keeps the
  // plain name.
  EXPECT_EQ(SizeOf(Folder.File("a_s[2].bmp")), "20x15");
  EXPECT_EQ(SizeOf(Folder.File("b_s.bmp")), "20x15");
}

// A file that takes the chosen name while the picture is being written stays as it is.
TEST_F(OutputStepTest, AvoidCollisionWithAFileThatAppearsMeanwhile) {
  Files = {Picture("a.bmp")};
  Settings.SetAvoidCollision(true);
  const std::string chosen = Folder.File("a_s.bmp");
  // The host is told each output name just before it is written, so writing that file here makes
  // the name taken between the choice and the write.
  Host.OnSituation = [&chosen](const std::string& text) {
    if (text == "出力中 \"" + chosen + "\"") WriteFile(chosen, "appeared meanwhile");
  };
  Run();
  EXPECT_EQ(ReadFile(chosen), "appeared meanwhile");
  EXPECT_EQ(SizeOf(Folder.File("a_s[1].bmp")), "20x15");
  // The clash is caught at write time: the newcomer is kept, and a new situation line announces
  // the next name.
  EXPECT_EQ(Host.CallsStartingWith("Situation 出力中 ").back(), "Situation 出力中 \"" + Folder.File("a_s[1].bmp") + "\"");
}

// Another program that takes the chosen names: the free name is sought again from the
// pattern's name, and a program that takes every name cannot keep the run going for ever.
TEST_F(OutputStepTest, AvoidCollisionSeeksTheNextNameFromThePatternsName) {
  struct Row {
    int line;
    int namesTaken;  // how many chosen names the other program takes
    std::string written;
  };
  const Row rows[] = {{__LINE__, 1, "a_s[2].bmp"}, {__LINE__, 2, "a_s[3].bmp"}, {__LINE__, 1000, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::filesystem::remove_all(Folder.Path() / "out");
    std::filesystem::create_directory(Folder.Path() / "out");
    Files = {Picture("a.bmp")};
    Settings.SetFilePattern("%p/out/%n_s.bmp");
    Settings.SetAvoidCollision(true);
    WriteFile(Folder.File("out/a_s.bmp"), "older");
    int taken = 0;
    Host.OnSituation = [&](const std::string& text) {
      const std::string prefix = "出力中 \"";
      // Only output announcements are acted on, up to namesTaken of them; the name is the text
      // between the opening quote and the final one.
      if (text.rfind(prefix, 0) != 0 || taken == row.namesTaken) return;
      ++taken;
      WriteFile(text.substr(prefix.size(), text.size() - prefix.size() - 1), "taken");
    };
    RestartLog();
    Run();
    // When every name is taken, the search gives up with a warning that names the pattern's own
    // name, so the run does not loop.
    if (row.written.empty()) {
      EXPECT_EQ(LogLines()[1], "WARN  - No free file name for " + Folder.File("out/a_s.bmp"));
    } else {
      EXPECT_EQ(SizeOf(Folder.File("out/" + row.written)), "20x15");
      EXPECT_EQ(LogLines()[1], "INFO  - Succeded: " + Files[0]);
    }
    // In every row the older file at the pattern's name stays untouched.
    EXPECT_EQ(ReadFile(Folder.File("out/a_s.bmp")), "older");
  }
}

// A NUL would end the name early for the system, so that another file is written.
TEST_F(OutputStepTest, ANameWithANulFailsTheFile) {
  Files = {Picture("a.bmp")};
  // The length 11 keeps the NUL inside the pattern. The log shows it as "\0", and no file "x"
  // appears, as it would if the name were cut at the NUL.
  Settings.SetFilePattern(std::string("%p/x\0%n.bmp", 11));
  Settings.SetAvoidCollision(true);
  Run();
  EXPECT_EQ(LogLines()[1], "WARN  - File name holds a NUL character: " + Folder.File("x\\0a.bmp"));
  EXPECT_EQ(LogLines()[2], "INFO  - Failed: " + Files[0]);
  EXPECT_FALSE(std::filesystem::exists(Folder.File("x")));
}

// ".." after a symbolic link: the file converted, and the folder "%p" names, are those the
// system reads.
TEST_F(OutputStepTest, DotDotAfterALinkReadsTheLinkTargetsParent) {
  Picture("x/p.bmp", 40, 30);
  Picture("t/p.bmp", 10, 8);
  std::filesystem::create_directories(Folder.Path() / "t/sub");
  std::filesystem::create_directory_symlink("../t/sub", Folder.Path() / "x/link");
  // The system resolves ".." from the link's target t/sub, so t/p.bmp (10x8) is converted to 5x4.
  // x/p.bmp, which removing "link/.." as text would pick, is left alone.
  Files = {Folder.File("x/link/../p.bmp")};
  Run();
  EXPECT_EQ(SizeOf(Folder.File("t/p_s.bmp")), "5x4");
  EXPECT_FALSE(std::filesystem::exists(Folder.File("x/p_s.bmp")));
}

// The camera model of this file holds a NUL inside it.
TEST_F(OutputStepTest, CameraModelWithANulNamesEachFileApart) {
  const std::string camera = "exif/cameras/exif-samples/WWL_(Polaroid)_ION230.jpg";
  Files = {Copy(camera, "in/a.jpg"), Copy(camera, "in/b.jpg")};
  // Both pictures give the same %Em text. The first run tells them apart by %n, and the second by
  // AvoidCollision's "[1]".
  Settings.SetFilePattern("%p/../out/%Em_%n.bmp");
  Run();
  Settings.SetFilePattern("%p/../out/%Em.bmp");
  Settings.SetAvoidCollision(true);
  Run();
  const std::vector<std::string> expected = {"ION230.bmp", "ION230[1].bmp", "ION230_a.bmp", "ION230_b.bmp"};
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(Folder.Path() / "out"))
    written.push_back(entry.path().filename());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, expected);
}

TEST_F(OutputStepTest, InputIsOverwrittenOnlyWhenNamedAndAllowed) {
  Files = {Picture("a.bmp")};
  Settings.SetFilePattern("%p/%n.%e");
  Settings.SetAvoidCollision(true);
  Run();
  // The pattern names the input itself. With AvoidCollision the 40x30 input stays and the output
  // goes to "a[1].bmp"; without it the input is replaced.
  EXPECT_EQ(SizeOf(Folder.File("a.bmp")), "40x30");
  EXPECT_EQ(SizeOf(Folder.File("a[1].bmp")), "20x15");
  Settings.SetAvoidCollision(false);
  Run();
  EXPECT_EQ(SizeOf(Folder.File("a.bmp")), "20x15");
}

TEST_F(OutputStepTest, TimeStampCopy) {
  Files = {Picture("a.bmp")};
  // A fixed past time, so that a copied stamp can be told from the time of writing.
  const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, Files[0].c_str(), times, 0), 0);
  Run();
  struct stat copied {};
  ASSERT_EQ(::stat(Folder.File("a_s.bmp").c_str(), &copied), 0);
  EXPECT_NE(copied.st_mtim.tv_sec, 978307200);
  Settings.SetTimeStampCopy(true);
  Run();
  ASSERT_EQ(::stat(Folder.File("a_s.bmp").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mtim.tv_sec, 978307200);
}

TEST_F(OutputStepTest, NameFromEveryKindOfCode) {
  Files = {Copy("exif/cameras/exif-samples/Canon_40D.jpg", "in put/Canon_40D.jpg"), Picture("in put/plain.bmp")};
  Settings.SetFilePattern("%p\\..\\out\\%r_%3_%n_%e_[%Em]_%w_%h_%x_%y_%f_%j.bmp");
  Run();
  // %r gives the input's folder with its space and %3 the file's index in three digits from 000.
  // %n and %e give name and extension, and %Em the camera model, or nothing for a BMP. %w and %h
  // give the source size, %x and %y the written size.
  EXPECT_EQ(SizeOf(Folder.File("out/in put_000_Canon_40D_jpg_[Canon EOS 40D]_100_68_50_34_36_80.bmp")), "50x34");
  EXPECT_EQ(SizeOf(Folder.File("out/in put_001_plain_bmp_[]_40_30_20_15_36_80.bmp")), "20x15");
}

TEST_F(OutputStepTest, AutoRotationBeforeTheSize) {
  Files = {Copy("exif/orientation/pillow/orientation_rectangle.jpg", "r.jpg")};
  Settings.SetWidthText("100");
  Settings.SetHeightText("100");
  Run();
  // Without AutoRotate the stored 2x1 shape is kept; with it, the picture is turned to 1x2 before
  // the size fields apply.
  EXPECT_EQ(SizeOf(Folder.File("r_s.bmp")), "2x1");
  Settings.SetAutoRotate(true);
  Run();
  EXPECT_EQ(SizeOf(Folder.File("r_s.bmp")), "1x2");
}

TEST_F(OutputStepTest, HtmlPageBesideTheOutputs) {
  Files = {Picture("in/a.bmp"), Picture("in/b.bmp"), Picture("in/c.bmp")};
  Settings.SetFilePattern("%p\\small\\%n.png");
  Settings.SetHTMLGenerate(true);
  Settings.SetHTMLReversePlace(true);
  Settings.SetHtmlNth(2);
  Settings.SetHTMLOnNth("<br>@n");
  Settings.SetHTMLOnRemain("<i></i>");
  Run();
  // With the place reversed, the page lands beside the outputs in in/small. Each item links
  // "../a.bmp" back to its input and names the output plainly; "<br>" follows the second item, and
  // one "<i></i>" fills the last row of two.
  EXPECT_EQ(ReadFile(Folder.File("in/small/template.html")),
            "<p>\r\n"
            "<a href=\"../a.bmp\"><img src=\"a.png\" width=\"20\" height=\"15\" alt=\"a.bmp\"></a>\r\n"
            "<a href=\"../b.bmp\"><img src=\"b.png\" width=\"20\" height=\"15\" alt=\"b.bmp\"></a>\r\n"
            "<br>\r\n"
            "<a href=\"../c.bmp\"><img src=\"c.png\" width=\"20\" height=\"15\" alt=\"c.bmp\"></a>\r\n"
            "<i></i></p>\r\n");
}

}  // namespace
}  // namespace kestrune
