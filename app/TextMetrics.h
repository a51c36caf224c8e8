#pragma once

#include <QFont>
#include <QSize>
#include <QString>

namespace kestrune {

// The room one line of Text takes in Font as it is drawn: its width, and the ascent plus
// descent of every font its characters are drawn in (a Japanese text comes from a fallback
// font, often taller than Font itself), rounded up to whole pixels.
QSize TextSize(const QFont& Font, const QString& Text);

}  // namespace kestrune
