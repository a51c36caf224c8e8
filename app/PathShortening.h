#pragma once

#include <QFontMetrics>
#include <QString>

namespace kestrune {

// The path shortened to Width pixels in the font: inner folders give way to "..." one by
// one from the front ("/home/.../photos/a.jpg"); when even the first folder and the name
// do not fit, the text is cut with an ellipsis.
QString MinimizeName(const QString& Path, const QFontMetrics& Metrics, int Width);

}  // namespace kestrune
