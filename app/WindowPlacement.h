#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

namespace kestrune {

// Where a window goes at start-up so that the user can see it and reach its title bar: Frame
// as it stands when a screen shows the bar (its full height over a grab width: twice its
// height, or the whole bar when that is shorter) and the screens show at least half of the
// frame; otherwise moved as little as it takes to lie on the screen nearest the bar.
// Without screens nothing moves.
QPoint PlaceOnScreen(const QRect& Frame, int TitleHeight, const QList<QRect>& Screens);

}  // namespace kestrune
