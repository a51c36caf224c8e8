#include "batch/MemoryBudget.h"

#include <gtest/gtest.h>

#include <utility>

#include "batch/OutputStep.h"
#include "codecs/jxr/JxrDecode.h"
#include "imageio/ImageSaver.h"
#include "imaging/ImageColorQuantizer.h"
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
// one it writes, the resize also the picture between its passes; a picture that nothing
// replaces is held once, with what its reduction and writer hold beside it.
TEST(MemoryBudgetTest, TheChainsNeedComesFromTheOutputSize) {
  struct TCase {
    int Line;
    int32_t NewWidth, NewHeight;  // from a pf24bit picture of 100 x 10: rows of 300 bytes
    std::string Pattern;
    bool Sharpen;  // a step that replaces the picture
    uint64_t Bytes;
  };
  const TCase cases[] = {
      {__LINE__, 100, 10, "%n.bmp", false, 3000},
      {__LINE__, 100, 10, "%n.bmp", true, 2 * 3000},
      {__LINE__, 100, 10, "%n.gif", false, 0},  // what the writer's reduction holds
      {__LINE__, 100, 10, "%n.png8", false, 0},
      {__LINE__, 50, 5, "%n.bmp", false, 2 * 3000},       // a reduction needs no more than another step
      {__LINE__, 1000, 1, "%n.bmp", false, 3000 + 30000},  // the first pass makes 1000 x 10
      {__LINE__, 400, 40, "%n.bmp", false, 2 * 48000},     // an enlargement: its result and a pass's
      {__LINE__, 400, 10, "%n.bmp", false, 12000 + 12000},
  };
  testing_support::TTempFolder folder;
  TSettings settings(folder.Path().string());
  UseBatchTestSettings(settings, folder);
  settings.SetAutoRotate(false);
  settings.SetFilterOrder("67");
  const TBitmap picture(100, 10, pf24bit);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    settings.SetFilePattern(c.Pattern);
    settings.SetDoSharpen(c.Sharpen);
    TProcInfo info;
    info.Width = 100;
    info.Height = 10;
    info.NewWidth = c.NewWidth;
    info.NewHeight = c.NewHeight;
    const uint64_t output = 3000 + OutputBytes(c.Pattern.substr(2), 100, 10, pf24bit, SaveOptionsOf(settings, false));
    if (c.Bytes == 0) EXPECT_GE(output, 3000 + QuantizerBytes(100, 10, pf24bit));
    EXPECT_EQ(ChainBytes(settings, picture, info), c.Bytes == 0 ? output : c.Bytes);
    EXPECT_EQ(WorkingBytes(settings, picture), std::max<uint64_t>(c.Sharpen ? 2 * 3000u : 3000u, output));
  }
  settings.SetFilePattern("%n.bmp");
  settings.SetFilterOrder("78");  // no resize step: the size changes nothing
  TProcInfo info;
  info.Width = 100, info.Height = 10, info.NewWidth = 400, info.NewHeight = 40;
  EXPECT_EQ(ChainBytes(settings, picture, info), 3000u);
}

// Before a decode, from the header: the decode's peak or the picture at work, whichever is
// more; nothing for a file the header does not size or that goes to the plug-ins.
TEST(MemoryBudgetTest, TheDecodeIsEstimatedFromTheHeader) {
  testing_support::TTempFolder folder;
  TSettings settings(folder.Path().string());
  UseBatchTestSettings(settings, folder);
  const std::string png = WritePicture(folder.File("a.png"), 100, 10);
  settings.SetAutoRotate(false);
  settings.SetFilePattern("%p\\%n.bmp");
  EXPECT_EQ(DecodeEstimate(settings, png), std::filesystem::file_size(png) + 4000);
  settings.SetDoRotate(true);  // a step that replaces the picture, kept at 32 bits
  EXPECT_EQ(DecodeEstimate(settings, png), uint64_t{2 * 4000});
  settings.SetDoRotate(false);
  settings.SetFilePattern("%p\\%n.ppm");  // decoded to 24 bits: through 32 bits and converted
  EXPECT_EQ(DecodeEstimate(settings, png), std::filesystem::file_size(png) + 4000 + 3000);
  // A JPEG XR file of 100 x 100: the helper's own memory and its copy of the file too.
  const std::string jxr = TestData("jxr/jxrlib-glencoe/sample.jxr");
  EXPECT_EQ(DecodeEstimate(settings, jxr), std::filesystem::file_size(jxr) + 40000 + 30000 + detail::JxrHelperBytes(100));
  settings.SetFilePattern("%p\\%n.gif");  // the writer's reduction beside the picture
  EXPECT_EQ(DecodeEstimate(settings, png), 4000 + OutputBytes(".gif", 100, 10, pf32bit, SaveOptionsOf(settings, false)));
  EXPECT_FALSE(DecodeEstimate(settings, folder.File("missing.png")));
  settings.SetDisableIL(true);
  EXPECT_FALSE(DecodeEstimate(settings, png));
}

}  // namespace
}  // namespace kestrune
