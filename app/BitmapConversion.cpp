/*
 * Converts between the platform bitmap and QImage. In the direct-colour formats the bitmap keeps
 * its bytes as blue, green, red (and alpha for 32-bit), so each direction swaps the first and
 * third bytes. Indexed bitmaps become Format_Indexed8 through a colour table padded to the
 * format's size. FromQImage always yields pf24bit and drops any alpha.
 */
#include "app/BitmapConversion.h"

#include <cstring>

namespace kestrune {
namespace {

QImage Indexed(const TBitmap& bitmap) {
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_Indexed8);
  QList<QRgb> colours;
  for (const TByteQuad& entry : bitmap.Palette()) colours << qRgb(entry.R, entry.G, entry.B);
  // An index beyond the palette shows as black rather than reading past the table.
  while (colours.size() < (bitmap.PixelFormat() == pf4bit ? 16 : 256)) colours << qRgb(0, 0, 0);
  image.setColorTable(colours);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    uint8_t* out = image.scanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x)
      out[x] = bitmap.PixelFormat() == pf4bit ? (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15) : row[x];
  }
  return image;
}

}  // namespace

QImage ToQImage(const TBitmap& bitmap) {
  if (bitmap.Empty()) return {};
  if (IsIndexed(bitmap.PixelFormat())) return Indexed(bitmap);
  const bool alpha = bitmap.PixelFormat() == pf32bit;
  QImage image(bitmap.Width(), bitmap.Height(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  // Any format that is neither indexed nor pf32bit is read as 3 bytes per pixel and shown fully
  // opaque.
  const int step = alpha ? 4 : 3;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < bitmap.Width(); ++x) {
      const uint8_t* p = row + x * step;
      out[x] = qRgba(p[2], p[1], p[0], alpha ? p[3] : 255);
    }
  }
  return image;
}

TBitmap FromQImage(const QImage& image) {
  // RGB888 lays bytes out as red, green, blue; the loop below reverses each triple into the
  // bitmap's order.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  TBitmap bitmap(rgb.width(), rgb.height(), pf24bit);
  for (int y = 0; y < rgb.height(); ++y) {
    const uint8_t* in = rgb.constScanLine(y);
    uint8_t* out = bitmap.ScanLine(y);
    for (int x = 0; x < rgb.width(); ++x) {
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
    }
  }
  return bitmap;
}

}  // namespace kestrune
