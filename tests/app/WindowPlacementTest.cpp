#include "app/WindowPlacement.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A 400 x 200 frame with a 20-pixel title bar.
TEST(WindowPlacementTest, ATitleBarNoScreenShowsComesOntoTheNearestScreen) {
  const QRect left(0, 0, 1366, 768);
  const QRect right(1366, 0, 1920, 1080);
  struct TRow {
    int Line;
    QPoint At;
    QList<QRect> Screens;
    QPoint Placed;
  };
  const TRow rows[] = {
      {__LINE__, {20, 20}, {left}, {20, 20}},
      {__LINE__, {20, 748}, {left}, {20, 748}},        // only the title bar shows: it can be reached
      {__LINE__, {-360, 20}, {left}, {-360, 20}},      // 40 pixels of it show: enough to grab
      {__LINE__, {20, 0}, {left}, {20, 0}},
      {__LINE__, {20, -1}, {left}, {20, 0}},           // a pixel of it above the screen
      {__LINE__, {20, -60}, {left}, {20, 0}},
      {__LINE__, {-361, 20}, {left}, {0, 20}},         // 39 pixels: too few
      {__LINE__, {1500, -300}, {left}, {966, 0}},
      {__LINE__, {20, 749}, {left}, {20, 568}},
      {__LINE__, {3000, 2000}, {left}, {966, 568}},
      {__LINE__, {1400, -40}, {left, right}, {1400, 0}},  // onto the screen it was above
      {__LINE__, {1200, 1100}, {left, right}, {1366, 880}},  // below both, nearer the right
      {__LINE__, {1200, 1100}, {right, left}, {1366, 880}},
      {__LINE__, {1200, 100}, {left, right}, {1200, 100}},  // across both: each shows part
      {__LINE__, {-500, -500}, {}, {-500, -500}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.Line);
    EXPECT_EQ(PlaceTitleBarOnScreen(QRect(row.At, QSize(400, 200)), 20, row.Screens), row.Placed);
  }
}

TEST(WindowPlacementTest, AFrameLargerThanTheScreenStartsAtItsTopLeft) {
  EXPECT_EQ(PlaceTitleBarOnScreen(QRect(-50, -50, 900, 700), 20, {QRect(0, 0, 800, 600)}), QPoint(0, 0));
  EXPECT_EQ(PlaceTitleBarOnScreen(QRect(30, 40, 10, 8), 20, {QRect(0, 0, 800, 600)}), QPoint(30, 40));
}

}  // namespace
}  // namespace kestrune
