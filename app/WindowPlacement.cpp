/*
 * Chooses a start-up position for a window frame. The frame stays put when some screen shows its
 * title bar and the screens together cover at least half of it. Otherwise it is clamped, one axis
 * at a time, into the screen closest to the title bar.
 */
#include "app/WindowPlacement.h"

#include <QRegion>
#include <algorithm>
#include <limits>

namespace kestrune {
namespace {

bool ShowsTitleBar(const QRect& screen, const QRect& titleBar) {
  const QRect shown = screen.intersected(titleBar);
  // A bar 800 wide and 30 high needs 60 pixels shown on one screen, while a bar 40 wide needs all
  // 40.
  const int grabWidth = std::min(titleBar.width(), 2 * titleBar.height());
  return shown.height() == titleBar.height() && shown.width() >= grabWidth;
}

qint64 Area(const QRect& rect) { return qint64(rect.width()) * rect.height(); }

// Screens may overlap (a mirrored display): a part two of them show counts once.
bool ShowsMostOf(const QList<QRect>& screens, const QRect& frame) {
  QRegion shown;
  for (const QRect& screen : screens) shown += screen.intersected(frame);
  qint64 shownArea = 0;
  for (const QRect& part : shown) shownArea += Area(part);
  // The area is doubled rather than halved so that the integer areas compare exactly. The 64-bit
  // areas keep large frames from overflowing.
  return 2 * shownArea >= Area(frame);
}

// Squared gap between the two rectangles, 0 where they meet.
qint64 Gap(const QRect& screen, const QRect& titleBar) {
  const qint64 dx = std::max({0, screen.left() - titleBar.right(), titleBar.left() - screen.right()});
  const qint64 dy = std::max({0, screen.top() - titleBar.bottom(), titleBar.top() - screen.bottom()});
  // A bar 30 pixels to the right of a screen and 40 below it gives 900 + 1600 = 2500.
  return dx * dx + dy * dy;
}

// Moved just inside the screen; a frame larger than the screen starts where it starts.
int Clamped(int start, int length, int screenStart, int screenLength) {
  // Start 1800 and length 400 on a screen that starts at 0 and is 1920 wide gives min(1800, 1520)
  // = 1520.
  return std::max(screenStart, std::min(start, screenStart + screenLength - length));
}

}  // namespace

QPoint PlaceOnScreen(const QRect& Frame, int TitleHeight, const QList<QRect>& Screens) {
  const QRect titleBar(Frame.topLeft(), QSize(Frame.width(), TitleHeight));
  const bool titleBarShown =
      std::any_of(Screens.begin(), Screens.end(), [&](const QRect& screen) { return ShowsTitleBar(screen, titleBar); });
  if (titleBarShown && ShowsMostOf(Screens, Frame)) return Frame.topLeft();
  const QRect* nearest = nullptr;
  qint64 nearestGap = std::numeric_limits<qint64>::max();
  for (const QRect& screen : Screens) {
    const qint64 gap = Gap(screen, titleBar);
    // The strict less-than keeps the earlier screen when two gaps are equal.
    if (gap < nearestGap) nearest = &screen, nearestGap = gap;
  }
  if (nearest == nullptr) return Frame.topLeft();
  return {Clamped(Frame.left(), Frame.width(), nearest->left(), nearest->width()),
          Clamped(Frame.top(), Frame.height(), nearest->top(), nearest->height())};
}

}  // namespace kestrune
