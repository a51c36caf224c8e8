/*
 * Checks which pixel format pictures are decoded to. Each row builds a TSettings from a file
 * pattern, a filter order and at most one step switched on through a pointer to its setter.
 * LoadFormat must give pf24bit only when the pattern's text fixes a 24-bit writer such as JPEG or
 * PPM, or when a step that surely converts runs before writing; otherwise it gives pf32bit.
 */
#include "batch/LoadFormat.h"

#include <gtest/gtest.h>

#include "settings/Settings.h"

namespace kestrune {
namespace {

TEST(LoadFormatTest, TwentyFourBitsOnlyWhereEveryWayConvertsFirst) {
  using TSwitch = void (TSettings::*)(bool);
  struct Row {
    int line;
    std::string pattern;
    std::string filterOrder;
    TSwitch on;  // one more step switched on, or none
    TPixelFormat format;
  };
  // A doubled "%%" is literal, so "%%.jpg" still fixes JPEG. "%e", a code just before the dot, a
  // dot only in a folder name, or no extension leave the writer open. A chain step counts only
  // when the order string holds it, as sharpen in "67" but not in "6", and grayscale in "8" but
  // not in "".
  const Row rows[] = {
      // The writer decides when no step surely converts: the resize may not run.
      {__LINE__, "out/%n.jpg", "6", nullptr, pf24bit},
      {__LINE__, "out/%n.JPEG", "6", nullptr, pf24bit},
      {__LINE__, "%p\\%n.jfif", "012345678", nullptr, pf24bit},
      {__LINE__, "out/%n.ppm", "6", nullptr, pf24bit},
      {__LINE__, "out/%%.jpg", "6", nullptr, pf24bit},
      {__LINE__, "out/%n.png", "6", nullptr, pf32bit},
      {__LINE__, "out/%n.bmp", "6", nullptr, pf32bit},
      {__LINE__, "out/%n.png8", "6", nullptr, pf32bit},
      {__LINE__, "out/%n.gif", "6", nullptr, pf32bit},
      {__LINE__, "*", "6", nullptr, pf32bit},
      // Extensions that the pattern's text does not fix.
      {__LINE__, "out/%n.%e", "6", nullptr, pf32bit},
      {__LINE__, "out/%n%.jpg", "6", nullptr, pf32bit},
      {__LINE__, "out/%n%E.jpg", "6", nullptr, pf32bit},
      {__LINE__, "out.d/%n", "6", nullptr, pf32bit},
      {__LINE__, "out.jpg\\%n", "6", nullptr, pf32bit},
      {__LINE__, "out/%n", "6", nullptr, pf32bit},
      // A step that surely converts, before any writer.
      {__LINE__, "out/%n.png", "6", &TSettings::SetDoWhite, pf24bit},
      {__LINE__, "out/%n.png", "6", &TSettings::SetDoTrim, pf24bit},
      {__LINE__, "out/%n.png", "6", &TSettings::SetDoTurnOver, pf24bit},
      {__LINE__, "out/%n.png", "07", &TSettings::SetDoLMap, pf24bit},
      {__LINE__, "out/%n.png", "1", &TSettings::SetDoGammaFix, pf24bit},
      {__LINE__, "out/%n.png", "x2", &TSettings::SetDoNormalize, pf24bit},
      {__LINE__, "out/%n.png", "3", &TSettings::SetDoLumaFix, pf24bit},
      {__LINE__, "out/%n.png", "4", &TSettings::SetDoContrastFix, pf24bit},
      {__LINE__, "out/%n.png", "67", &TSettings::SetDoSharpen, pf24bit},
      {__LINE__, "out/%n.png8", "8", &TSettings::SetDoGrayscale, pf24bit},
      {__LINE__, "*", "8", &TSettings::SetAutoIndexed, pf24bit},
      // Steps that may leave the picture alone, or are not in the chain.
      {__LINE__, "out/%n.png", "6", &TSettings::SetAutoRotate, pf32bit},
      {__LINE__, "out/%n.png", "6", &TSettings::SetDoRotate, pf32bit},
      {__LINE__, "out/%n.png", "5", &TSettings::SetDoClean, pf32bit},
      {__LINE__, "out/%n.png", "6", &TSettings::SetDoSharpen, pf32bit},
      {__LINE__, "out/%n.png", "", &TSettings::SetDoGrayscale, pf32bit},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // A fresh TSettings per row keeps one row's switched-on step out of the next row.
    TSettings settings("/program");
    settings.SetFilePattern(row.pattern);
    settings.SetFilterOrder(row.filterOrder);
    if (row.on) (settings.*row.on)(true);
    EXPECT_EQ(LoadFormat(settings), row.format);
  }
}

}  // namespace
}  // namespace kestrune
