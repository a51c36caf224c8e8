#include "app/PathShortening.h"

#include <QStringList>

namespace kestrune {

QString MinimizeName(const QString& path, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(path) <= width) return path;
  QStringList parts = path.split('/');
  // parts: leading part (empty for an absolute path), inner folders, file name.
  for (int drop = 1; drop < parts.size() - 1; ++drop) {
    QStringList shortened = parts.mid(0, 1);
    shortened << "...";
    shortened << parts.mid(1 + drop);
    const QString candidate = shortened.join('/');
    if (metrics.horizontalAdvance(candidate) <= width) return candidate;
  }
  return metrics.elidedText(path, Qt::ElideLeft, width);
}

}  // namespace kestrune
