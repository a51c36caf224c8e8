#include "codecs/PngMemory.h"

#include <gtest/gtest.h>

#include "codecs/PngWriter.h"
#include "platform/AtomicFile.h"
#include "tests/support/FailingAllocation.h"
#include "tests/support/TempFolder.h"

namespace kestrune {
namespace {

// An allocation that fails in the encoder, in the library or in zlib under it, is running
// out of memory and not a failed write.
TEST(PngMemoryTest, AnAllocationThatFailsInTheEncoderIsOutOfMemory) {
  if (!testing_support::CanFailLibraryAllocations) {
    GTEST_SKIP() << "the sanitizers' allocators cannot be made to fail an allocation";
  }
  TBitmap indexed(40, 24, pf8bit);
  indexed.SetPalette({{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}});
  TBitmap direct(40, 24, pf24bit);
  for (const TBitmap* picture : {&indexed, &direct}) {
    SCOPED_TRACE(picture->PixelFormat());
    testing_support::TTempFolder folder;
    TAtomicFile file(folder.File("out.png"));
    testing_support::ExpectEveryFailedAllocationIsOutOfMemory([&] { WritePng(*picture, {}, file); });
  }
}

}  // namespace
}  // namespace kestrune
