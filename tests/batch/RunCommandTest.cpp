/*
 * Tests SplitCommandLine's quoting and RunCommand, which replaces each "?" with a folder path,
 * starts the program without a shell, returns without waiting for it, and leaves no child for
 * NoChildLeft to find.
 */
#include "batch/RunCommand.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/Children.h"
#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

using testing_support::NoChildLeft;
using testing_support::ReadFile;
using testing_support::TTempFolder;
using testing_support::WriteFile;

TEST(SplitCommandLineTest, QuotingRules) {
  struct Row {
    int line;
    std::string text;
    std::vector<std::string> arguments;
  };
  // Backslashes matter only before a double quote: one gives a literal quote, and two give one
  // backslash and open quoting. Anywhere else they stay as written, and shell characters are plain
  // text.
  const Row rows[] = {
      {__LINE__, "", {}},
      {__LINE__, "  prog  a\tb ", {"prog", "a", "b"}},
      {__LINE__, "\"C:\\Program Files\\x.exe\" \"a b\" c", {"C:\\Program Files\\x.exe", "a b", "c"}},
      {__LINE__, "a\"b c\"d", {"ab cd"}},
      {__LINE__, "\"\"", {""}},
      {__LINE__, "a\\\\b \\\"q\\\" x\\\\\"y z\"", {"a\\\\b", "\"q\"", "x\\y z"}},
      {__LINE__, "$(rm -rf x) `y` ;|&", {"$(rm", "-rf", "x)", "`y`", ";|&"}},
      {__LINE__, "\"unterminated arg", {"unterminated arg"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(SplitCommandLine(row.text), row.arguments);
  }
}

bool WaitForFile(const std::string& path) {
  // 500 tries 10 ms apart, so about 5 s before giving up.
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The script answers only once the test, after RunCommand has returned, lets it go on; a
// RunCommand that waited for it would see it give up instead.
TEST(RunCommandTest, StartsWithoutShellAndLeavesNoChild) {
  TTempFolder folder;
  const std::string record = folder.File("args.txt");
  const std::string go = folder.File("go");
  const std::string script = folder.File("rec ord.sh");
  // The script waits up to 100 × 0.05 s for the go file, then writes its state and arguments under
  // a temporary name and renames it, so WaitForFile never sees a half-written record.
  WriteFile(script, "#!/bin/sh\nstate=waited\nfor i in $(seq 100); do [ -e \"" + go +
                        "\" ] && state=ok && break; sleep 0.05; done\nprintf '%s|' \"$state\" \"$@\" > \"" + record +
                        ".tmp\"\nmv \"" + record + ".tmp\" \"" + record + "\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // Each ? becomes /a b/ as one argument, even inside double or single quotes; the single quotes
  // stay in the argument, and $(touch x) is passed as text.
  RunCommand("\"" + script + "\" ? \"?;$(touch x)\" '?'", "/a b/");
  WriteFile(go, "");
  ASSERT_TRUE(WaitForFile(record));
  EXPECT_EQ(ReadFile(record), "ok|/a b/|/a b/;$(touch x)|'/a b/'|");
  EXPECT_TRUE(NoChildLeft());
}

TEST(RunCommandTest, MissingProgramIsPassedOver) {
  RunCommand("no-such-program-here ?", "/x/");
  RunCommand("", "/x/");
  RunCommand("/no/such/file", "/x/");
  EXPECT_TRUE(NoChildLeft());
}

TEST(RunCommandTest, ProgramFoundInPath) {
  TTempFolder folder;
  const std::string marker = folder.File("made");
  RunCommand("touch \"" + marker + "\"", "/x/");
  EXPECT_TRUE(WaitForFile(marker));
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
}  // namespace kestrune
