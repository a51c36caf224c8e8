/*
 * Checks ExpandFileName against a table of paths that run through real links in a temporary
 * folder. Relative input becomes absolute, ".", ".." and doubled slashes fold, and a trailing
 * slash or an empty string stays as it is. The folder is the working directory while the rows run,
 * so the relative row resolves inside it.
 */
#include "batch/PathNames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

// ".." after a symbolic link leads where the system takes it: to the parent of the link's
// target, not back over the link.
TEST(PathNamesTest, ExpandFileNameFoldsAsTheSystemReads) {
  testing_support::TTempFolder folder;
  const std::string root = folder.Path().string();
  std::filesystem::create_directories(folder.Path() / "x");
  std::filesystem::create_directories(folder.Path() / "t/sub");
  // The relative target is read from x, so the link names root/t/sub, and "x/link/../p.png"
  // expects root/t/p.png, the parent of that target.
  std::filesystem::create_directory_symlink("../t/sub", folder.Path() / "x/link");
  std::filesystem::create_directory_symlink(root + "/t", folder.Path() / "x/abs");
  // The target does not exist, so a ".." after this link can only fold by name: x/dangling/..
  // gives x.
  std::filesystem::create_symlink("missing", folder.Path() / "x/dangling");
  struct Row {
    int line;
    std::string path;
    std::string expected;
  };
  const Row rows[] = {
      {__LINE__, root + "/x/link/../p.png", root + "/t/p.png"},
      {__LINE__, root + "/x/link/../../p.png", root + "/p.png"},
      {__LINE__, root + "/x/abs/sub/../p.png", root + "/x/abs/p.png"},
      {__LINE__, root + "/x/abs/../p.png", root + "/p.png"},
      {__LINE__, root + "/x/link/p.png", root + "/x/link/p.png"},
      {__LINE__, root + "/x/./y/../p.png", root + "/x/p.png"},
      {__LINE__, root + "/x/dangling/../p.png", root + "/x/p.png"},
      {__LINE__, root + "//x///p.png", root + "/x/p.png"},
      {__LINE__, root + "/x/", root + "/x/"},
      {__LINE__, "/../p.png", "/p.png"},
      {__LINE__, "x/link/../p.png", root + "/t/p.png"},
      {__LINE__, "", ""},
  };
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(ExpandFileName(row.path), row.expected);
  }
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace kestrune
