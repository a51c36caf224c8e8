#include "app/WindowPlacement.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A 400 x 200 frame with a 20-pixel title bar.
TEST(WindowPlacementTest, AWindowMostlyOffTheScreensOrWithoutItsTitleBarComesOntoTheNearest) {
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
      {__LINE__, {20, 0}, {left}, {20, 0}},
      {__LINE__, {1166, 20}, {left}, {1166, 20}},      // half of it shows
      {__LINE__, {1167, 20}, {left}, {966, 20}},       // a pixel less than half
      {__LINE__, {20, 668}, {left}, {20, 668}},
      {__LINE__, {20, 669}, {left}, {20, 568}},
      {__LINE__, {1300, 700}, {left}, {966, 568}},     // a 66 x 68 corner, title bar and all
      {__LINE__, {-200, 20}, {left}, {-200, 20}},
      {__LINE__, {20, -1}, {left}, {20, 0}},           // a pixel of the title bar above the screen
      {__LINE__, {20, -60}, {left}, {20, 0}},
      {__LINE__, {1500, -300}, {left}, {966, 0}},
      {__LINE__, {3000, 2000}, {left}, {966, 568}},
      {__LINE__, {1400, -40}, {left, right}, {1400, 0}},  // onto the screen it was above
      {__LINE__, {1200, 1100}, {left, right}, {1366, 880}},  // below both, nearer the right
      {__LINE__, {1200, 1100}, {right, left}, {1366, 880}},
      {__LINE__, {1200, 100}, {left, right}, {1200, 100}},  // across both: together they show it
      {__LINE__, {1200, 960}, {left, right}, {1366, 880}},  // the right one shows a third of it
      {__LINE__, {1200, 500}, {left, left, left}, {966, 500}},  // mirrored screens show a part once
      {__LINE__, {-500, -500}, {}, {-500, -500}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.Line);
    EXPECT_EQ(PlaceOnScreen(QRect(row.At, QSize(400, 200)), 20, row.Screens), row.Placed);
  }
}

TEST(WindowPlacementTest, AFrameLargerThanTheScreenStartsAtItsTopLeft) {
  EXPECT_EQ(PlaceOnScreen(QRect(-50, -50, 900, 700), 20, {QRect(0, 0, 800, 600)}), QPoint(0, 0));
  EXPECT_EQ(PlaceOnScreen(QRect(30, 40, 10, 8), 20, {QRect(0, 0, 800, 600)}), QPoint(30, 40));
}

}  // namespace
}  // namespace kestrune
