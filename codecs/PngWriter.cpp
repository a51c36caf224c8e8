#include "codecs/PngWriter.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <png.h>

#include "codecs/PngMemory.h"
#include "codecs/WriterPalette.h"
#include "platform/Errors.h"

namespace kestrune {
namespace {

// What goes into the file, prepared before the encoder starts.
struct TPngJob {
  png_bytep* Rows;
  // Points Rows First .. First + Count - 1 at their bytes, when they are made per band.
  const std::function<void(int32_t First, int32_t Count)>* MakeBand;
  const TWriteProgress* Progress;
  png_uint_32 Width;
  png_uint_32 Height;
  int ColorType;
  int BitDepth;
  const png_color* Palette;
  int PaletteSize;
  bool Bgr;          // rows hold blue first
  bool StripFiller;  // rows hold a fourth byte that the file does not take
  int Level;
  int Filters;
  std::FILE* Out;
};

struct TPngError {
  char Message[256];
  TPngMemory Memory;
  bool Abandoned;
};

void JumpOnError(png_structp png, png_const_charp message) {
  auto* error = static_cast<TPngError*>(png_get_error_ptr(png));
  std::snprintf(error->Message, sizeof error->Message, "%s", message);
  png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

// The library's own writer reports any failure as "Write Error"; the system's reason says
// more (a full disk, for one).
void WriteToFile(png_structp png, png_bytep data, png_size_t length) {
  if (std::fwrite(data, 1, length, static_cast<std::FILE*>(png_get_io_ptr(png))) != length) {
    png_error(png, std::strerror(errno));
  }
}

void FlushFile(png_structp png) { std::fflush(static_cast<std::FILE*>(png_get_io_ptr(png))); }

// The library reports errors by longjmp: from setjmp on, only plain C data lives here, so
// the jump skips no destructor. False with the library's message on failure.
bool Encode(const TPngJob& job, TPngError& error) {
  png_structp png = CreatePngWriter(error.Memory, &error, JumpOnError, IgnoreWarning);
  if (png == nullptr) {
    std::snprintf(error.Message, sizeof error.Message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    if (info == nullptr) std::snprintf(error.Message, sizeof error.Message, "out of memory");
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, job.Out, WriteToFile, FlushFile);
  png_set_compression_level(png, job.Level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, job.Filters);
  png_set_IHDR(png, info, job.Width, job.Height, job.BitDepth, job.ColorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (job.PaletteSize > 0) png_set_PLTE(png, info, job.Palette, job.PaletteSize);
  png_write_info(png, info);
  if (job.Bgr) png_set_bgr(png);
  if (job.StripFiller) png_set_filler(png, 0, PNG_FILLER_AFTER);
  // Row by row in bands, as png_write_image would write them, the progress between bands.
  const int32_t band = BandRows(static_cast<int32_t>(job.Width));
  const auto height = static_cast<int32_t>(job.Height);
  error.Abandoned = !ReportWritten(*job.Progress, 0, height);
  for (int32_t first = 0; first < height && !error.Abandoned; first += band) {
    const int32_t count = std::min(band, height - first);
    if (*job.MakeBand) (*job.MakeBand)(first, count);
    png_write_rows(png, job.Rows + first, static_cast<png_uint_32>(count));
    error.Abandoned = !ReportWritten(*job.Progress, first + count, height);
  }
  if (error.Abandoned) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool IsGreyRamp(const TPalette& palette, int bitDepth) {
  const int step = 255 / ((1 << bitDepth) - 1);
  for (size_t i = 0; i < palette.size(); ++i) {
    const int level = static_cast<int>(i) * step;
    if (palette[i].R != level || palette[i].G != level || palette[i].B != level) return false;
  }
  return true;
}

bool HasTranslucentPixel(const TBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x)
      if (row[4 * x + 3] != 255) return true;
  }
  return false;
}

bool AllPixelsGrey(const TBitmap& bitmap, int bytesPerPixel) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x, p += bytesPerPixel)
      if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

// The grey samples of rows First .. First + Count - 1 of a direct picture whose pixels are
// all grey, one byte per pixel, into Samples; Rows point at them.
void GreySamples(const TBitmap& bitmap, int bytesPerPixel, int32_t First, int32_t Count, std::vector<uint8_t>& Samples,
                 png_bytep* Rows) {
  const auto width = static_cast<size_t>(bitmap.Width());
  Samples.resize(width * static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) {
    const uint8_t* p = bitmap.ScanLine(First + i);
    uint8_t* out = Samples.data() + static_cast<size_t>(i) * width;
    for (size_t x = 0; x < width; ++x) out[x] = p[bytesPerPixel * x];
    Rows[First + i] = out;
  }
}

}  // namespace

uint64_t PngWriterBytes(int32_t Width, int32_t Height, TPixelFormat Format, const TPngWriteOptions& Options) {
  if (Width <= 0 || Height <= 0) return 0;
  const uint64_t rows = sizeof(png_bytep) * static_cast<uint64_t>(Height);
  // The row as transformed, the one above it and those that the filters try.
  const uint64_t library = 8 * (static_cast<uint64_t>(RowBytesFor(Width, pf32bit)) + 1);
  const bool greySamples = Options.Grayscale && !IsIndexed(Format);
  const uint64_t band = static_cast<uint64_t>(Width) * static_cast<uint64_t>(std::min(BandRows(Width), Height));
  return rows + library + (greySamples ? band : 0);
}

void WritePng(const TBitmap& Bitmap, const TPngWriteOptions& Options, TAtomicFile& File,
              const TWriteProgress& Progress) {
  const TPixelFormat format = Bitmap.PixelFormat();
  const int bytesPerPixel = format == pf32bit ? 4 : 3;
  TPngJob job{};
  job.Width = static_cast<png_uint_32>(Bitmap.Width());
  job.Height = static_cast<png_uint_32>(Bitmap.Height());
  job.BitDepth = 8;
  job.Level = std::clamp(Options.CompressionLevel, 0, 9);
  job.Filters = Options.AllFilters ? PNG_ALL_FILTERS : PNG_FILTER_NONE;
  job.Out = File.Stream();

  std::vector<png_color> palette;
  std::vector<uint8_t> greySamples;
  std::function<void(int32_t, int32_t)> makeBand;
  std::vector<png_bytep> rows(static_cast<size_t>(Bitmap.Height()));
  for (int y = 0; y < Bitmap.Height(); ++y) rows[y] = const_cast<png_bytep>(Bitmap.ScanLine(y));

  if (IsIndexed(format)) {
    job.BitDepth = BitsPerPixel(format);
    const TPalette table = WriterPalette(Bitmap);
    if (Options.Grayscale && IsGreyRamp(table, job.BitDepth)) {
      job.ColorType = PNG_COLOR_TYPE_GRAY;
    } else {
      job.ColorType = PNG_COLOR_TYPE_PALETTE;
      for (const TByteQuad& entry : table) palette.push_back({entry.R, entry.G, entry.B});
    }
  } else if (format == pf32bit && HasTranslucentPixel(Bitmap)) {
    job.ColorType = PNG_COLOR_TYPE_RGB_ALPHA;
    job.Bgr = true;
  } else if (Options.Grayscale && AllPixelsGrey(Bitmap, bytesPerPixel)) {
    job.ColorType = PNG_COLOR_TYPE_GRAY;
    makeBand = [&](int32_t First, int32_t Count) {
      GreySamples(Bitmap, bytesPerPixel, First, Count, greySamples, rows.data());
    };
  } else {
    job.ColorType = PNG_COLOR_TYPE_RGB;
    job.Bgr = true;
    job.StripFiller = format == pf32bit;
  }
  job.Palette = palette.data();
  job.PaletteSize = static_cast<int>(palette.size());
  job.Rows = rows.data();

  job.MakeBand = &makeBand;
  job.Progress = &Progress;

  TPngError error{};
  if (!Encode(job, error)) {
    if (error.Abandoned) throw EWriteAbandoned(File.FileName());
    ThrowPngFailure(error.Memory, "Cannot write PNG file \"" + File.FileName() + "\": " + error.Message);
  }
}

}  // namespace kestrune
