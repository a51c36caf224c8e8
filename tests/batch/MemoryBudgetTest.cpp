#include "batch/MemoryBudget.h"

#include <gtest/gtest.h>

#include <utility>

#include "settings/Settings.h"
#include "tests/batch/BatchFixture.h"

namespace kestrune {
namespace {

// Workers take what fits; while a file runs alone nothing does.
TEST(MemoryBudgetTest, KeepsWhatIsHeldWithinItsLimit) {
  TMemoryBudget budget(100);
  EXPECT_TRUE(budget.TryReserve(60));
  EXPECT_FALSE(budget.TryReserve(41));
  EXPECT_TRUE(budget.TryReserve(40));
  EXPECT_FALSE(budget.TryReserve(1));
  budget.Release(60);
  EXPECT_FALSE(budget.Idle());
  budget.SetAlone(true);
  EXPECT_FALSE(budget.TryReserve(10));
  budget.Release(40);
  EXPECT_TRUE(budget.Idle());
  budget.SetAlone(false);
  EXPECT_TRUE(budget.TryReserve(100));
  EXPECT_FALSE(budget.TryReserve(uint64_t{1} << 63));
  budget.Reserve(50);  // held already: counted beyond the limit
  EXPECT_FALSE(budget.TryReserve(1));
  budget.Release(150);
  EXPECT_TRUE(budget.Idle());
}

// A share grows only within the limit, shrinks at once and gives everything back when it
// goes, wherever it was moved.
TEST(MemoryBudgetTest, ASharePassesWithWhatItHolds) {
  TMemoryBudget budget(100);
  {
    TBudgetShare share(budget);
    EXPECT_TRUE(share.TryResize(70));
    TBudgetShare other(budget);
    EXPECT_FALSE(other.TryResize(31));
    EXPECT_EQ(other.Bytes(), 0u);
    EXPECT_TRUE(share.TryResize(20));
    EXPECT_TRUE(other.TryResize(80));
    other.Hold(120);  // a picture already decoded
    EXPECT_EQ(other.Bytes(), 120u);
    TBudgetShare moved = std::move(other);
    EXPECT_EQ(moved.Bytes(), 120u);
    other = std::move(share);
    EXPECT_FALSE(budget.Idle());
  }
  EXPECT_TRUE(budget.Idle());
}

// The chain's need comes from the output size: a pass holds the picture it reads and the
// one it writes, the resize also the picture between its passes.
TEST(MemoryBudgetTest, TheChainsNeedComesFromTheOutputSize) {
  struct TCase {
    int Line;
    int32_t Width, Height;  // a pf24bit picture; rows of 100 pixels take 300 bytes
    int32_t NewWidth, NewHeight;
    uint64_t Bytes;
  };
  const TCase cases[] = {
      {__LINE__, 100, 10, 100, 10, 2 * 3000},
      {__LINE__, 100, 10, 50, 5, 2 * 3000},          // a reduction needs no more than another step
      {__LINE__, 100, 10, 1000, 1, 3000 + 30000},    // the first pass makes 1000 x 10
      {__LINE__, 100, 10, 400, 40, 2 * 48000},       // an enlargement: its result and a pass's
      {__LINE__, 100, 10, 400, 10, 12000 + 12000},
      {__LINE__, 100, 10, 0, 0, 2 * 3000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    const TBitmap picture(c.Width, c.Height, pf24bit);
    TProcInfo info;
    info.NewWidth = c.NewWidth;
    info.NewHeight = c.NewHeight;
    EXPECT_EQ(ChainBytes(picture, info), c.Bytes);
    EXPECT_EQ(WorkingBytes(picture), 2u * static_cast<uint64_t>(picture.RowBytes()) * static_cast<uint64_t>(c.Height));
  }
}

// Before a decode, from the header: the decode's peak or the picture at work, whichever is
// more; nothing for a file the header does not size or that goes to the plug-ins.
TEST(MemoryBudgetTest, TheDecodeIsEstimatedFromTheHeader) {
  testing_support::TTempFolder folder;
  TSettings settings(folder.Path().string());
  UseBatchTestSettings(settings, folder);
  const std::string png = WritePicture(folder.File("a.png"), 100, 10);
  settings.SetFilePattern("%p\\%n.png");
  EXPECT_EQ(DecodeEstimate(settings, png), uint64_t{2 * 4000});
  settings.SetFilePattern("%p\\%n.jpg");  // decoded to 24 bits: through 32 bits and converted
  EXPECT_EQ(DecodeEstimate(settings, png), std::filesystem::file_size(png) + 4000 + 3000);
  EXPECT_FALSE(DecodeEstimate(settings, TestData("jxr/jxrlib-glencoe/sample.jxr")));
  EXPECT_FALSE(DecodeEstimate(settings, folder.File("missing.png")));
  settings.SetDisableIL(true);
  EXPECT_FALSE(DecodeEstimate(settings, png));
}

}  // namespace
}  // namespace kestrune
