/*
 * Checks that JPEG XR pictures are decoded by a separate helper process, and that each way the
 * helper can fail becomes one reason string for the file. Each test swaps the helper for a /bin/sh
 * script through detail::SetJxrHelper. TearDown puts the default back after every test. The
 * scripts stall, stop themselves, crash, print stray text or claim a wrong size. The tests check
 * the reason, the deadline, the abort, that no child is left, and that the helper's pictures match
 * a decode in this process.
 */
#include "codecs/JxrDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/ImageDecoder.h"
#include "codecs/jxr/JxrDecode.h"
#include "platform/Process.h"
#include "tests/codecs/DecoderTestSupport.h"
#include "tests/support/Children.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using detail::TJxrHelper;
using testing_support::NoChildLeft;

class JxrDecoderTest : public ::testing::Test {
 protected:
  void TearDown() override { detail::SetJxrHelper({}); }

  // Gives "(decoded)" on success, so a decode that should have failed shows as a wrong message
  // rather than an empty reason.
  static std::string DecodeError(const std::string& relative) {
    const std::vector<uint8_t> bytes = testing::ReadBytes(testing::DataPath(relative));
    TBitmap picture;
    std::string error;
    if (DecodeImageMemory(bytes.data(), bytes.size(), picture, &error)) return "(decoded)";
    return error;
  }
};

TEST_F(JxrDecoderTest, AHelperThatNeverAnswersFailsItsFileAtItsDeadline) {
  struct TCase {
    int Line;
    const char* Command;
  };
  // There are three ways never to answer: sleeping, stopping itself with SIGSTOP so the process
  // lives but never runs, and sending four bytes that start a reply before sleeping. All three
  // must end at the same deadline.
  const TCase cases[] = {{__LINE__, "exec sleep 1000"}, {__LINE__, "kill -STOP $$"}, {__LINE__, "printf KJXR; exec sleep 1000"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    detail::SetJxrHelper(TJxrHelper{"/bin/sh", {"-c", c.Command}, 300ms});
    const auto start = std::chrono::steady_clock::now();
    // The limit applied: 300 ms, and 5 ms for the file's 5.5 KB.
    EXPECT_EQ(DecodeError("jxr/own/band.jxr"), "The JPEG XR decoder took longer than 0.305 s and was stopped");
    // The scripts would sleep for 1000 s, so finishing well under 30 s shows that the deadline
    // ended the run, not the script.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // The stalled helper, the stopped one included, must have been killed and reaped.
    EXPECT_TRUE(NoChildLeft());
  }
}

// With an hour to go, only the abort ends the wait, as soon as it is asked; the helper is
// then gone.
TEST_F(JxrDecoderTest, AStalledHelperEndsOnAbort) {
  const char* commands[] = {"exec sleep 1000", "kill -STOP $$", "printf KJXR; exec sleep 1000"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    // An hour's limit leaves the abort check as the only thing that can end these runs while the
    // test lasts.
    detail::SetJxrHelper(TJxrHelper{"/bin/sh", {"-c", command}, 1h});
    bool asked = false;
    // std::exchange returns the old value, so the check answers false at its first call and true
    // at every later one.
    const TChildAbortCheck check([&asked] { return std::exchange(asked, true); });
    EXPECT_EQ(DecodeError("jxr/own/band.jxr"), "The JPEG XR decoder was stopped because the run was aborted");
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST_F(JxrDecoderTest, TheReasonIsTheHelpersLastLine) {
  struct TCase {
    int Line;
    const char* Command;
    const char* Error;
  };
  // A helper that exits 1 gives its last standard-error line as the reason. One killed by a
  // signal, or exiting 0 with no picture, fails on damaged data, with its last line in parentheses
  // when it printed one. Output that does not begin like a reply names the program as the wrong
  // decoder.
  const TCase cases[] = {
      {__LINE__, "echo 'library noise' >&2; echo 'The reason' >&2; exit 1", "The reason"},
      {__LINE__, "echo 'x.c:1: f: Assertion failed.' >&2; kill -ABRT $$",
       "The JPEG XR data cannot be decoded: the decoder failed on damaged data (x.c:1: f: Assertion failed.)"},
      {__LINE__, "kill -SEGV $$", "The JPEG XR data cannot be decoded: the decoder failed on damaged data"},
      {__LINE__, "exit 0", "The JPEG XR data cannot be decoded: the decoder failed on damaged data"},
      {__LINE__, "printf 'not a picture'", "/bin/sh is not the JPEG XR decoder of this program"},
      // band.jxr says 32 x 200; a helper that sends 33 x 200 would pass the budget's share.
      {__LINE__, "printf 'KJXR\\041\\0\\0\\0\\310\\0\\0\\0'; exec sleep 1000",
       "The JPEG XR picture is larger than its header says"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    detail::SetJxrHelper(TJxrHelper{"/bin/sh", {"-c", c.Command}});
    EXPECT_EQ(DecodeError("jxr/own/band.jxr"), c.Error);
  }
}

TEST_F(JxrDecoderTest, AMissingHelperIsNamed) {
  // The reason ends with the system's text for the failed start.
  detail::SetJxrHelper(TJxrHelper{"/nonexistent/kestrune-jxr", {}});
  EXPECT_EQ(DecodeError("jxr/own/band.jxr"),
            "The JPEG XR decoder cannot be used. Cannot start /nonexistent/kestrune-jxr: No such file or directory");
}

// The library's own lines go to the failure's reason, none to the program's standard error.
TEST_F(JxrDecoderTest, TheLibrarysCrashesFailTheFileQuietly) {
  struct TCase {
    int Line;
    const char* File;
    const char* Error;
  };
  // Every reason must begin with this text. The Error column holds only the expected ending, and
  // for the overread case that ending is this same text.
  const char* crashed = "The JPEG XR data cannot be decoded: the decoder failed on damaged data";
  const TCase cases[] = {
      {__LINE__, "fuzz/regressions/jxr-container-assert.jxr", "JXRMeta.c:757: ReadPropvar: Assertion `FALSE' failed.)"},
      {__LINE__, "fuzz/regressions/jxr-orientation-entry-assert.jxr", "ParsePFDEntry: Assertion `uValue < O_MAX' failed.)"},
      {__LINE__, "fuzz/regressions/jxr-entropy-overread.jxr", crashed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    ::testing::internal::CaptureStderr();
    const std::string error = DecodeError(c.File);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // rfind from position 0 can match only at the start, so 0 means the reason begins with the
    // crash text.
    EXPECT_EQ(error.rfind(crashed, 0), 0u) << error;
    EXPECT_TRUE(error.ends_with(c.Error)) << error;
  }
}

// What the fuzzer runs is what the helper runs, given the bytes or the open file.
TEST_F(JxrDecoderTest, TheHelperSendsThePictureThatTheDecodeHereMakes) {
  // Each .jxr test file is decoded from memory and from its path, both through the helper, and
  // directly in this process.
  for (const std::string& path : testing::FilesIn("jxr")) {
    if (!path.ends_with(".jxr")) continue;
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = testing::ReadBytes(path);
    TBitmap fromBytes, fromFile, here;
    std::string error;
    ASSERT_TRUE(DecodeImageMemory(bytes.data(), bytes.size(), fromBytes, &error)) << error;
    ASSERT_TRUE(DecodeImageFile(path, fromFile, &error)) << error;
    detail::DecodeJxrHere({bytes.data(), bytes.size()}, here);
    for (const TBitmap* viaHelper : {&fromBytes, &fromFile}) {
      ASSERT_EQ(here.Width(), viaHelper->Width());
      ASSERT_EQ(here.Height(), viaHelper->Height());
      // Compares four bytes per pixel from the first scan line; a 32 x 200 picture gives 25600
      // bytes.
      EXPECT_EQ(std::memcmp(here.ScanLine(0), viaHelper->ScanLine(0), size_t{4} * here.Width() * here.Height()), 0);
    }
  }
}

}  // namespace
}  // namespace kestrune
