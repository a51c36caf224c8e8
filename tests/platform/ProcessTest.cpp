#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/Errors.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using TClock = TChildProcess::TClock;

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

bool NoChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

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
    EXPECT_EQ(child.Wait(start + 200ms).Way, TChildExit::TimedOut);
    EXPECT_GE(TClock::now() - start, 200ms);
    EXPECT_TRUE(NoChildLeft());
  }
  TChildProcess child = Shell("exec sleep 1000");
  EXPECT_EQ(ReadText(child, 1, 200ms), "(short)");
  EXPECT_EQ(child.Wait(TClock::now() + 10s).Way, TChildExit::TimedOut);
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
  bool made = false, reaped = false;
  for (int i = 0; i < 500 && !(made && reaped); ++i) {
    made = ::access(marker.c_str(), F_OK) == 0;
    siginfo_t info{};
    reaped = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(made);
  EXPECT_TRUE(reaped);
  ::unlink(marker.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace kestrune
