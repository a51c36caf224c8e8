#include "app/TextMetrics.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QtMath>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Japanese comes from a fallback font where the window's font has no such characters; the
// line is as tall as the tallest font it is drawn in, whatever the primary font's metrics say.
TEST(TextMetricsTest, ALineIsAsTallAsEveryFontItIsDrawnIn) {
  QFont font = QApplication::font();
  font.setPixelSize(13);
  for (const QString& text : {QString("png_"), QString::fromUtf8("花_pq.jpg"), QString::fromUtf8("処理内容")}) {
    SCOPED_TRACE(text.toStdString());
    const QSize size = TextSize(font, text);
    EXPECT_GE(size.width(), QFontMetrics(font).horizontalAdvance(text));
    EXPECT_GE(size.height(), QFontMetrics(font).height());
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
      const QRawFont drawn = run.rawFont();
      SCOPED_TRACE(drawn.familyName().toStdString());
      EXPECT_GE(size.height(), qCeil(drawn.ascent() + drawn.descent()));
    }
  }
  EXPECT_EQ(TextSize(font, "").width(), 0);
}

}  // namespace
}  // namespace kestrune
