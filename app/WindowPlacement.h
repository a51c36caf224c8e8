#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

namespace kestrune {

// Where a window goes at start-up so that its title bar can be reached: Frame as it stands
// when a screen shows the bar (its full height over a grab width: twice its height, or the
// whole bar when that is shorter), otherwise moved as little as it takes to lie on the
// nearest screen. Without screens nothing moves.
QPoint PlaceTitleBarOnScreen(const QRect& Frame, int TitleHeight, const QList<QRect>& Screens);

}  // namespace kestrune
