/*
 * Decodes a TIFF held in memory into a 32-bit bitmap through libtiff. A TTiffSource carries the
 * bytes, a read position and the first error text. The client callbacks read from it, and the
 * error handler fills its message. DecodeTiff opens the data, checks that the library can render
 * it as RGBA, and sizes the bitmap. It then lets the library write the pixels straight into the
 * bitmap's rows, top row first, and converts them in place to straight-alpha BGRA.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <tiffio.h>

#include "platform/DecoderSupport.h"

namespace kestrune::detail {
namespace {

// Bounds each allocation of the library (strip and tile buffers).
constexpr tmsize_t MaxLibraryAllocation = tmsize_t{256} << 20;

// Reached by every callback through the library's client handle. In DecodeTiff it is declared
// before the guard, so it outlives the TIFF handle.
struct TTiffSource {
  TByteSpan File;
  toff_t Position = 0;
  std::string Message;
};

TTiffSource& SourceOf(thandle_t handle) { return *static_cast<TTiffSource*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  TTiffSource& s = SourceOf(handle);
  // A read of zero bytes or from past the end returns 0 bytes.
  if (size <= 0 || s.Position >= s.File.Size) return 0;
  const size_t count = std::min<size_t>(static_cast<size_t>(size), s.File.Size - s.Position);
  std::memcpy(buffer, s.File.Data + s.Position, count);
  s.Position += count;
  return static_cast<tmsize_t>(count);
}

// The data is opened read-only; any write reports failure with -1.
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  TTiffSource& s = SourceOf(handle);
  const toff_t base = whence == SEEK_CUR ? s.Position : whence == SEEK_END ? s.File.Size : 0;
  s.Position = base + offset;
  return s.Position;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return SourceOf(handle).File.Size; }
// Returning 0 declines memory mapping, so the library reads through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// Keeps only the first error's text, prefixed with its module; later errors leave it as it is. The
// formatted text is cut to 511 characters.
int OnTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  auto* source = static_cast<TTiffSource*>(user);
  if (source->Message.empty()) source->Message = std::string(module ? module : "") + ": " + text;
  return 1;
}

// Warnings are dropped.
int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Closes the handle on every way out of DecodeTiff, including throws.
struct TTiffGuard {
  TIFF* Tiff;
  ~TTiffGuard() {
    if (Tiff) TIFFClose(Tiff);
  }
};

TIFF* OpenFromMemory(TTiffSource& source) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) DecodeFail("The TIFF decoder cannot start");
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, MaxLibraryAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, &source);
  TIFF* tiff = TIFFClientOpenExt("memory", "rm", &source, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                 MapProc, UnmapProc, options);
  // The options are freed whether or not the open succeeded.
  TIFFOpenOptionsFree(options);
  return tiff;
}

// The library hands R, G, B, A with the alpha multiplied in; the bitmap wants B, G, R and
// straight alpha.
void RgbaToStraightBgra(TBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* p = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x, p += 4) {
      const int r = p[0], g = p[1], b = p[2], a = p[3];
      if (a == 255) {
        // Opaque pixels only swap R and B; G and A stay in place.
        p[0] = static_cast<uint8_t>(b), p[2] = static_cast<uint8_t>(r);
      } else if (a == 0) {
        // Fully transparent pixels get a color of 0.
        p[0] = p[1] = p[2] = 0;
      } else {
        // Undoes the premultiplication with rounding: r = 64 and a = 128 give (64 * 255 + 64) /
        // 128 = 128. The cap at 255 covers stored colors above their alpha.
        p[0] = static_cast<uint8_t>(std::min(255, (b * 255 + a / 2) / a));
        p[1] = static_cast<uint8_t>(std::min(255, (g * 255 + a / 2) / a));
        p[2] = static_cast<uint8_t>(std::min(255, (r * 255 + a / 2) / a));
      }
    }
  }
}

}  // namespace

void DecodeTiff(TByteSpan file, TBitmap& out) {
  TTiffSource source{file, 0, {}};
  TTiffGuard guard{OpenFromMemory(source)};
  const auto fail = [&source] { DecodeFail("The TIFF data cannot be decoded: " + source.Message); };
  if (!guard.Tiff) fail();
  char reason[1024] = {};
  // Refuses layouts the RGBA reader cannot handle, giving the library's reason.
  if (!TIFFRGBAImageOK(guard.Tiff, reason)) DecodeFail(std::string("The TIFF layout is not supported: ") + reason);
  uint32_t width = 0, height = 0;
  TIFFGetField(guard.Tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(guard.Tiff, TIFFTAG_IMAGELENGTH, &height);
  // The bitmap is sized before the raster pointer is taken, because the pointer points into its
  // rows.
  PrepareBitmap(width, height, out);
  // pf32bit rows are exactly 4 x width bytes, so the bitmap is the raster the library fills.
  auto* raster = reinterpret_cast<uint32_t*>(out.ScanLine(0));
  // The library fills the raster from the top row, matching the bitmap's scan lines.
  if (!TIFFReadRGBAImageOriented(guard.Tiff, width, height, raster, ORIENTATION_TOPLEFT, 1)) fail();
  RgbaToStraightBgra(out);
}

}  // namespace kestrune::detail
