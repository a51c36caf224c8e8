/*
 * Tests the GIF error helpers. GifErrorText gives the library's text for known codes and "error N"
 * for any other code. ThrowGifFailure raises EOutOfMemory for the not-enough-memory codes and
 * EKestruneError otherwise, with the prefix followed by that text. The last test writes a small
 * palette picture while allocations are made to fail.
 */
#include "codecs/GifErrors.h"

#include <gtest/gtest.h>

#include <gif_lib.h>

#include "codecs/GifWriter.h"
#include "platform/Errors.h"
#include "tests/support/FailingAllocation.h"
#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

// Codes without a library text used to reach std::string as a null pointer.
TEST(GifErrorsTest, EveryCodeGivesAText) {
  const struct {
    int code;
    std::string text;
  } cases[] = {
      {D_GIF_ERR_NOT_GIF_FILE, GifErrorString(D_GIF_ERR_NOT_GIF_FILE)},
      {E_GIF_ERR_WRITE_FAILED, GifErrorString(E_GIF_ERR_WRITE_FAILED)},
      {0, "error 0"},
      {-7, "error -7"},
      {9999, "error 9999"},
  };
  // Streaming the code names the failing case in the assertion message.
  for (const auto& c : cases) EXPECT_EQ(GifErrorText(c.code), c.text) << c.code;
}

TEST(GifErrorsTest, RunningOutOfMemoryIsItsOwnError) {
  const struct {
    int code;
    bool outOfMemory;
  } cases[] = {
      {D_GIF_ERR_NOT_ENOUGH_MEM, true},
      {E_GIF_ERR_NOT_ENOUGH_MEM, true},
      {D_GIF_ERR_DATA_TOO_BIG, false},
      {E_GIF_ERR_WRITE_FAILED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    try {
      ThrowGifFailure("x: ", c.code);
    } catch (const EOutOfMemory& e) {
      EXPECT_TRUE(c.outOfMemory);
      EXPECT_EQ(e.what(), "x: " + GifErrorText(c.code));
    } catch (const EKestruneError& e) {
      EXPECT_FALSE(c.outOfMemory);
      EXPECT_EQ(e.what(), "x: " + GifErrorText(c.code));
    }
  }
}

// The library's allocations that fail in the encoder among them.
TEST(GifErrorsTest, AnAllocationThatFailsInTheEncoderIsOutOfMemory) {
  // Allocation failures cannot be injected here, so the test is skipped rather than failed.
  if (!testing_support::CanFailLibraryAllocations) {
    GTEST_SKIP() << "the sanitizers' allocators cannot be made to fail an allocation";
  }
  TBitmap picture(40, 24, pf8bit);
  picture.SetPalette({{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}});
  testing_support::TTempFolder folder;
  TAtomicFile file(folder.File("out.gif"));
  // WriteGif runs inside the helper, which expects each allocation it fails to surface as out of
  // memory.
  testing_support::ExpectEveryFailedAllocationIsOutOfMemory([&] { WriteGif(picture, file); });
}

}  // namespace
}  // namespace kestrune
