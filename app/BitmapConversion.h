#pragma once

#include <QImage>

#include "platform/Bitmap.h"

namespace kestrune {

// The picture as Qt shows it: indexed pictures through their palette, 32-bit ones with
// their fourth byte as alpha.
QImage ToQImage(const TBitmap& Bitmap);

// A clipboard picture as the 24-bit bitmap the platform's clipboard would hand over.
TBitmap FromQImage(const QImage& Image);

}  // namespace kestrune
