#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "tests/support/Children.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using TClock = TChildProcess::TClock;
using testing_support::NoChildLeft;

// Shell commands keep the cases short; `exec` makes the shell the child itself.
TChildProcess Shell(const std::string& command, const std::string& input = "") {
  return TChildProcess("/bin/sh", {"-c", command},
                       {reinterpret_cast<const uint8_t*>(input.data()), input.size()});
}

std::string ReadText(TChildProcess& child, size_t size, TClock::duration limit = 10s) {
  std::string text(size, '\0');
  if (!child.Read(text.data(), size, TClock::now() + limit)) return "(short)";
  return text;
}

TEST(ChildProcess, ReadsItsInputAndSendsItsOutput) {
  TChildProcess child = Shell("exec cat", "some bytes");
  EXPECT_EQ(ReadText(child, 10), "some bytes");
  const TChildExit exit = child.Wait(TClock::now() + 10s);
  EXPECT_EQ(exit.Way, TChildExit::Exited);
  EXPECT_EQ(exit.Code, 0);
  EXPECT_TRUE(NoChildLeft());
}

TEST(ChildProcess, TellsHowTheChildEnded) {
  struct TCase {
    int Line;
    const char* Command;
    TChildExit::TWay Way;
    int Code;
  };
  const TCase cases[] = {
      {__LINE__, "exit 0", TChildExit::Exited, 0},
      {__LINE__, "exit 3", TChildExit::Exited, 3},
      {__LINE__, "kill -KILL $$", TChildExit::Signalled, SIGKILL},
      {__LINE__, "kill -SEGV $$", TChildExit::Signalled, SIGSEGV},
      {__LINE__, "kill -ABRT $$", TChildExit::Signalled, SIGABRT},
      {__LINE__, "kill -PIPE $$", TChildExit::Signalled, SIGPIPE},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    TChildProcess child = Shell(c.Command);
    char none;
    EXPECT_FALSE(child.Read(&none, 1, TClock::now() + 10s));
    const TChildExit exit = child.Wait(TClock::now() + 10s);
    EXPECT_EQ(exit.Way, c.Way);
    EXPECT_EQ(exit.Code, c.Code);
    EXPECT_EQ(child.Wait(TClock::now()).Way, c.Way);  // the same again, without waiting
  }
  EXPECT_TRUE(NoChildLeft());
}

TEST(ChildProcess, KillsAChildPastItsDeadline) {
  struct TCase {
    int Line;
    const char* Command;
  };
  // Asleep, stopped, or busy writing what nobody reads.
  const TCase cases[] = {{__LINE__, "exec sleep 1000"}, {__LINE__, "kill -STOP $$"}, {__LINE__, "exec yes"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    TChildProcess child = Shell(c.Command);
    const auto start = TClock::now();
    EXPECT_EQ(child.Wait(start + 200ms).Way, TChildExit::KilledAtDeadline);
    EXPECT_GE(TClock::now() - start, 200ms);
    EXPECT_TRUE(NoChildLeft());
  }
  TChildProcess child = Shell("exec sleep 1000");
  EXPECT_EQ(ReadText(child, 1, 200ms), "(short)");
  EXPECT_EQ(child.Wait(TClock::now() + 10s).Way, TChildExit::KilledAtDeadline);
  EXPECT_TRUE(NoChildLeft());
}

TEST(ChildProcess, AChildLeftRunningIsKilledAndReapedWithItsObject) {
  { TChildProcess child = Shell("exec sleep 1000"); }
  EXPECT_TRUE(NoChildLeft());
}

TEST(ChildProcess, KeepsTheEndOfTheErrorOutput) {
  TChildProcess child = Shell("echo first >&2; echo last >&2; exit 1");
  EXPECT_EQ(child.Wait(TClock::now() + 10s).Code, 1);
  EXPECT_EQ(child.ErrorOutput(), "first\nlast\n");

  // More than a pipe holds, written before the output: the child must not block on it.
  TChildProcess chatty = Shell("head -c 300000 /dev/zero | tr '\\0' x >&2; echo end >&2; printf ok");
  EXPECT_EQ(ReadText(chatty, 2), "ok");
  EXPECT_EQ(chatty.Wait(TClock::now() + 10s).Code, 0);
  ASSERT_EQ(chatty.ErrorOutput().size(), 4096u);
  EXPECT_EQ(chatty.ErrorOutput().substr(4090), "xxend\n");
}

TEST(ChildProcess, OutputThatEndsEarlyIsShort) {
  TChildProcess child = Shell("printf ab");
  EXPECT_EQ(ReadText(child, 3), "(short)");
  EXPECT_EQ(child.Wait(TClock::now() + 10s).Way, TChildExit::Exited);
}

TEST(ChildProcess, AMissingProgramFailsWithItsName) {
  try {
    TChildProcess child("/nonexistent/helper", {}, {});
    FAIL() << "started";
  } catch (const EKestruneError& e) {
    EXPECT_STREQ(e.what(), "Cannot start /nonexistent/helper: No such file or directory");
  }
}

TEST(ChildProcess, InheritsNoOtherDescriptor) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC on purpose
  ASSERT_GE(leaked, 3);
  TChildProcess child = Shell("test -e /proc/$$/fd/" + std::to_string(leaked) + " && echo open || echo shut");
  EXPECT_EQ(ReadText(child, 5), "shut\n");
  ::close(leaked);

  // A child started later holds no end of an earlier child's pipes: the earlier one's
  // output ends when it exits, not when the later one does.
  TChildProcess first = Shell("read line; printf ab", "go\n");
  TChildProcess second = Shell("exec sleep 1000");
  EXPECT_EQ(ReadText(first, 3), "(short)");
  EXPECT_EQ(first.Wait(TClock::now() + 10s).Way, TChildExit::Exited);
}

TEST(ChildProcess, ThreadsStartChildrenAtOnce) {
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      const std::string input = "input " + std::to_string(i);
      TChildProcess child = Shell("exec cat", input);
      results[i] = ReadText(child, input.size());
      if (child.Wait(TClock::now() + 10s).Code != 0) results[i] += " (failed)";
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], "input " + std::to_string(i));
  EXPECT_TRUE(NoChildLeft());
}

// The program runs on its own; once it ends, it is reaped without anybody waiting for it.
TEST(StartDetached, RunsAProgramFromThePathAndLeavesNoZombie) {
  char folder[] = "/tmp/kestrune-detached-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string marker = std::string(folder) + "/made";
  StartDetached({"touch", marker});
  StartDetached({"no-such-program-anywhere"});
  StartDetached({});
  EXPECT_TRUE(NoChildLeft());
  bool made = false;
  for (int i = 0; i < 500 && !made; ++i) {
    made = ::access(marker.c_str(), F_OK) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(made);
  ::unlink(marker.c_str());
  ::rmdir(folder);
}

// A child that never answers, waited for with no near deadline: only the abort check ends
// the wait, and only once it says so.
TEST(ChildProcess, AWaitEndsWhenItsAbortCheckSaysSo) {
  struct TCase {
    int Line;
    const char* Command;
    bool Read;
  };
  const TCase cases[] = {{__LINE__, "exec sleep 1000", false},
                         {__LINE__, "kill -STOP $$", false},
                         {__LINE__, "exec sleep 1000", true},
                         {__LINE__, "printf a; exec sleep 1000", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    int looks = 0;
    const TChildAbortCheck check([&looks] { return ++looks == 3; });
    TChildProcess child = Shell(c.Command);
    if (c.Read) {
      EXPECT_EQ(ReadText(child, 2, 1h), "(short)");
    }
    const TChildExit exit = child.Wait(TClock::now() + 1h);
    EXPECT_EQ(exit.Way, TChildExit::KilledOnAbort);
    EXPECT_EQ(looks, 3);
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST(ChildProcess, TheInnermostAbortCheckHolds) {
  const TChildAbortCheck outer([] { return true; });
  {
    const TChildAbortCheck inner([] { return false; });
    TChildProcess child = Shell("printf ok");
    EXPECT_EQ(ReadText(child, 2), "ok");
    EXPECT_EQ(child.Wait(TClock::now() + 10s).Way, TChildExit::Exited);
  }
  TChildProcess child = Shell("exec sleep 1000");
  EXPECT_EQ(child.Wait(TClock::now() + 1h).Way, TChildExit::KilledOnAbort);
}

// Each of the cases below runs in a death test's child and returns 0, or the number of
// the step that failed.

// The child's standard descriptors come right also when the parent's own are closed, and
// the pipes and the input then take their numbers.
int RunWithDescriptorsClosed(const std::vector<int>& closed, bool fromDescriptor) {
  for (const int fd : closed) ::close(fd);
  const std::string input = "some bytes";
  const std::vector<std::string> arguments{"-c", "cat; echo said >&2"};
  std::optional<TChildProcess> child;
  if (fromDescriptor) {
    const int in = ::memfd_create("input", 0);
    if (in < 0 || ::write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return 1;
    ::lseek(in, 0, SEEK_SET);
    child.emplace("/bin/sh", arguments, in);
    ::close(in);
  } else {
    child.emplace("/bin/sh", arguments, std::span(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
  }
  if (ReadText(*child, input.size()) != input) return 2;
  const TChildExit exit = child->Wait(TClock::now() + 10s);
  if (exit.Way != TChildExit::Exited || exit.Code != 0) return 3;
  if (child->ErrorOutput() != "said\n") return 4;
  return NoChildLeft() ? 0 : 5;
}

// A program started on its own gets /dev/null for a descriptor closed in the parent.
int DetachWithDescriptorsClosed(const std::vector<int>& closed, const std::string& marker) {
  for (const int fd : closed) ::close(fd);
  StartDetached({"/bin/sh", "-c", "test -e /dev/stdin && test -e /dev/stdout && test -e /dev/stderr && touch " + marker});
  for (int i = 0; i < 500 && ::access(marker.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
  if (::access(marker.c_str(), F_OK) != 0) return 1;
  return NoChildLeft() ? 0 : 2;
}

// A failing poll (here: more descriptors than the limit allows) ends the wait at once,
// instead of polling on until the deadline.
int WaitThatCannotPoll() {
  TChildProcess child = Shell("exec sleep 1000");
  const rlimit two{2, 2};
  if (::setrlimit(RLIMIT_NOFILE, &two) != 0) return 1;
  if (child.Wait(TClock::now() + 1h).Way != TChildExit::KilledOnFailure) return 2;
  return NoChildLeft() ? 0 : 3;
}

// What the program does before it ends: every child killed and reaped, also one whose
// owner is busy elsewhere, and no new one started.
int KillEveryChild() {
  TChildProcess stalled = Shell("exec sleep 1000");
  TChildProcess stopped = Shell("kill -STOP $$; exec sleep 1000");
  KillChildProcesses();
  if (!NoChildLeft()) return 1;
  if (stalled.Wait(TClock::now() + 1h).Way != TChildExit::KilledAtExit) return 2;
  if (stopped.Wait(TClock::now() + 1h).Way != TChildExit::KilledAtExit) return 3;
  try {
    TChildProcess late = Shell("exit 0");
    return 4;
  } catch (const EKestruneError& e) {
    if (std::string(e.what()) != "Cannot start /bin/sh: the program is ending") return 5;
  }
  return NoChildLeft() ? 0 : 6;
}

// What a case does to this process's descriptors or limits, it does in a process of its
// own, started afresh.
class ChildProcessAlone : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ChildProcessAlone, StandardDescriptorsClosedInTheParent) {
  const std::vector<int> closedSets[] = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closedSets) {
    for (const bool fromDescriptor : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(closed) + (fromDescriptor ? " from a descriptor" : " from bytes"));
      EXPECT_EXIT(::_exit(RunWithDescriptorsClosed(closed, fromDescriptor)), ::testing::ExitedWithCode(0), "");
    }
    const std::string marker = ::testing::TempDir() + "kestrune-detached-" + std::to_string(::getpid());
    EXPECT_EXIT(::_exit(DetachWithDescriptorsClosed(closed, marker)), ::testing::ExitedWithCode(0), "");
    ::unlink(marker.c_str());
  }
}

TEST_F(ChildProcessAlone, AWaitThatCannotWatchItsChildEndsIt) {
  EXPECT_EXIT(::_exit(WaitThatCannotPoll()), ::testing::ExitedWithCode(0), "");
}

TEST_F(ChildProcessAlone, KillChildProcessesLeavesNoChild) {
  EXPECT_EXIT(::_exit(KillEveryChild()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrune
