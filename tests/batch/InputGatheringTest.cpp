/*
 * Checks how named paths become the list of files to convert, and how a command-line run converts
 * them. The fixture lays out a tree with supported and unsupported extensions, hidden files and
 * folders, a symbolic link back to its own parent, a folder named like a picture and a named pipe.
 * AddInputPath appends to Files and logs warnings, which each test compares line by line.
 * ProcessCommandLine skips its first argument as the settings file, gathers and converts the rest,
 * and reports what was not converted.
 */
#include "batch/InputGathering.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/batch/BatchFixture.h"

namespace kestrune {
namespace {

using testing_support::WriteFile;

class InputGatheringTest : public BatchFixture {
 protected:
  void SetUp() override {
    BatchFixture::SetUp();
    for (const char* name : {"in/a.jpg", "in/b.PNG", "in/notes.txt", "in/.hidden.jpg", "in/sub/d.bmp",
                             "in/sub/deeper/f.gif", "in/sub/skip.doc", "in/.hsub/e.bmp"})
      Touch(name);
    // "in/sub/loop" points back at "in", so a walk that followed links would never end.
    std::filesystem::create_directory_symlink("..", Folder.Path() / "in/sub/loop");
    // A folder and a pipe with image names check that a walk takes regular files only.
    std::filesystem::create_directory(Folder.Path() / "in/folder.jpg");
    ::mkfifo(Folder.File("in/pipe.jpg").c_str(), 0600);
  }
  // Touch writes empty files, and the command-line test relies on an empty picture file failing to
  // convert.
  void Touch(const std::string& name) {
    std::filesystem::create_directories((Folder.Path() / name).parent_path());
    WriteFile(Folder.File(name), "");
  }
  std::string In(const std::string& name) { return Folder.File("in") + "/" + name; }
  static std::vector<std::string> Sorted(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
  }
};

TEST_F(InputGatheringTest, FolderWithoutSubfolders) {
  AddInputPath(Folder.File("in"), Settings, Files);
  // Without IncludeSubDir only the folder's own files are taken. Extension case is ignored and
  // hidden files count, while the ".jpg" folder and the pipe are skipped without a log line. Order
  // within a folder is not fixed, hence Sorted.
  EXPECT_EQ(Sorted(Files), Sorted({In("a.jpg"), In("b.PNG"), In(".hidden.jpg")}));
  EXPECT_EQ(LogLines(), std::vector<std::string>({"WARN  - Unsupported image format: " + In("notes.txt")}));
}

TEST_F(InputGatheringTest, SubfoldersAfterTheFilesAndNoLoop) {
  Settings.SetIncludeSubDir(true);
  AddInputPath(Folder.File("in"), Settings, Files);
  // A folder's own files come before its subfolders, and each subfolder's files before the next
  // level down. The hidden ".hsub" and the "loop" link add nothing.
  ASSERT_EQ(Files.size(), 5u);
  EXPECT_EQ(Sorted({Files[0], Files[1], Files[2]}), Sorted({In("a.jpg"), In("b.PNG"), In(".hidden.jpg")}));
  EXPECT_EQ(Files[3], In("sub/d.bmp"));
  EXPECT_EQ(Files[4], In("sub/deeper/f.gif"));
  EXPECT_EQ(Sorted(LogLines()), Sorted({"WARN  - Unsupported image format: " + In("notes.txt"),
                                        "WARN  - Unsupported image format: " + In("sub/skip.doc")}));
}

TEST_F(InputGatheringTest, FilesAreTakenAsHandedOver) {
  AddInputPath(In("sub/d.bmp"), Settings, Files);
  AddInputPath(Folder.File("in/sub"), Settings, Files);
  AddInputPath(Folder.File("in/.hsub"), Settings, Files);  // a hidden folder handed over is walked
  AddInputPath(Folder.File("missing.jpg"), Settings, Files);
  AddInputPath(Folder.File("missing"), Settings, Files);
  // A file named directly is taken even when already listed. A missing file or folder adds nothing
  // and logs nothing.
  EXPECT_EQ(Files, std::vector<std::string>({In("sub/d.bmp"), In("sub/d.bmp"), In(".hsub/e.bmp")}));
}

// A named path that gives nothing to convert says so; a pipe is never opened, since that
// would wait for a writer.
TEST_F(InputGatheringTest, NamedPathsThatGiveNothing) {
  struct Row {
    int line;
    std::string path;
    bool gives;
    std::vector<std::string> log;
  };
  // gives is the return value: true when a file was added, as when a named folder holds one
  // picture.
  const Row rows[] = {
      {__LINE__, In("a.jpg"), true, {}},
      {__LINE__, Folder.File("in/sub/deeper"), true, {}},
      {__LINE__, Folder.File("in/sub/missing"), false, {}},
      {__LINE__, In("pipe.jpg"), false, {"WARN  - Not a regular file: " + In("pipe.jpg")}},
      {__LINE__, "/dev/null", false, {"WARN  - Not a regular file: /dev/null"}},
      {__LINE__, In("notes.txt"), false, {"WARN  - Unsupported image format: " + In("notes.txt")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Log and Files restart for each row, so each row's warnings are checked alone.
    RestartLog();
    Files.clear();
    EXPECT_EQ(AddInputPath(row.path, Settings, Files), row.gives);
    EXPECT_EQ(Files.size(), row.gives ? 1u : 0u);
    EXPECT_EQ(LogLines(), row.log);
  }
}

// Every named input that is not converted counts, and refused size fields are told apart.
TEST_F(InputGatheringTest, CommandLineRunCountsWhatWasNotConverted) {
  Picture("cmd/x.bmp");
  // With these size fields the fixture's picture is written at 20x15.
  Host.WidthText = Host.HeightText = "50";
  const std::vector<std::string> arguments = {"s.ini", Folder.File("cmd/x.bmp"), Folder.File("missing.jpg"),
                                              In("notes.txt"), In("pipe.jpg"), Folder.File("in/sub/deeper")};
  TCommandLineResult result = ProcessCommandLine(arguments, Settings, Files, Host);
  // The settings name in front is not counted.
  EXPECT_EQ(result.NotConverted, 4);  // missing, notes.txt, the pipe, and f.gif that cannot be read
  EXPECT_FALSE(result.SizesRefused);
  EXPECT_EQ(SizeOf(Folder.File("cmd/x_s.bmp")), "20x15");
  Host.WidthText = "0";
  // A width of "0" refuses the size fields, so nothing is converted and both pictures in cmd
  // count.
  result = ProcessCommandLine({"s.ini", Folder.File("cmd")}, Settings, Files, Host);
  EXPECT_TRUE(result.SizesRefused);
  EXPECT_EQ(result.NotConverted, 2);  // x.bmp and the x_s.bmp written above
}

TEST_F(InputGatheringTest, ExtensionsAccepted) {
  struct Row {
    int line;
    std::string name;
    bool disableIL;
    bool accepted;
  };
  const Row rows[] = {
      {__LINE__, "photo.JPG", false, true},  {__LINE__, "photo.Jpeg", false, true},
      {__LINE__, "photo.jfif", false, true}, {__LINE__, "a.TIFF", false, true},
      {__LINE__, "a.wdp", false, true},      {__LINE__, "photo.webp", false, false},
      {__LINE__, "noext", false, false},     {__LINE__, "photo.jpg", true, false},
      {__LINE__, "dir.x/photo", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    RestartLog();
    Settings.SetDisableIL(row.disableIL);
    // A dot marks an extension only in the file name itself, so "dir.x/photo" has none. DisableIL
    // refuses even ".jpg", and each refusal logs exactly one line.
    EXPECT_EQ(IsSupportedFile(row.name, Settings), row.accepted);
    EXPECT_EQ(LogLines().size(), row.accepted ? 0u : 1u);
  }
}

TEST_F(InputGatheringTest, CommandLineRunConvertsTheFolder) {
  // The left-over entry is dropped, so Files holds only what this run gathered.
  Files = {"left over"};
  const std::string folder = Folder.File("cmd");
  Picture("cmd/x.bmp");
  Picture("cmd/sub/y.png");
  Touch("cmd/notes.txt");
  Settings.SetIncludeSubDir(true);
  const TCommandLineResult result =
      ProcessCommandLine({"settings.ini", folder, Folder.File("nothing here")}, Settings, Files, Host);
  EXPECT_EQ(result.NotConverted, 1);  // the path that names nothing
  EXPECT_FALSE(result.SizesRefused);
  EXPECT_EQ(Files, std::vector<std::string>({folder + "/x.bmp", folder + "/sub/y.png"}));
  EXPECT_EQ(SizeOf(folder + "/x_s.bmp"), "20x15");
  EXPECT_EQ(SizeOf(folder + "/sub/y_s.bmp"), "20x15");
  // The warning is logged while gathering, before the run's START line. Conversions follow the
  // list order, with the folder's own file first.
  EXPECT_EQ(LogLines(), std::vector<std::string>({"WARN  - Unsupported image format: " + folder + "/notes.txt",
                                                  "INFO  - *** START ***", "INFO  - Succeded: " + folder + "/x.bmp",
                                                  "INFO  - Succeded: " + folder + "/sub/y.png", "INFO  - *** END ***"}));
}

}  // namespace
}  // namespace kestrune
