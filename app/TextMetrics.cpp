/*
 * Lays the text out as one unwrapped line, then rounds its width and its ascent plus descent up to
 * whole pixels.
 */
#include "app/TextMetrics.h"

#include <QTextLayout>
#include <QtMath>

namespace kestrune {

QSize TextSize(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  return {qCeil(line.naturalTextWidth()), qCeil(line.ascent() + line.descent())};
}

}  // namespace kestrune
