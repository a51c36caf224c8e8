#include "imageio/ImageSaver.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "imageio/CommonUtils.h"
#include "codecs/ImageWriters.h"
#include "imaging/ImageColorQuantizer.h"
#include "imaging/ImageFilters.h"
#include "platform/AtomicFile.h"
#include "codecs/BmpWriter.h"
#include "codecs/GifWriter.h"
#include "codecs/JpegWriter.h"
#include "codecs/PngWriter.h"

namespace kestrune {
namespace {

using TWriter = std::function<void(TBitmap&, const TSaveOptions&, TAtomicFile&)>;
// What a writer holds beside the picture it is given, for a picture of that size and format;
// buffers of a fixed size (a header, a colour table, a compressor's state) left out.
using TNeed = std::function<uint64_t(int32_t Width, int32_t Height, TPixelFormat Format, const TSaveOptions&)>;

struct TFormat {
  std::vector<std::string> Extensions;
  TWriter Write;
  TNeed Need;
  // Only the first three bytes of a 32-bit pixel reach the file.
  bool IgnoresFourthByte = false;
};

// The extension from the last dot of the name part, dot included; empty when there is none.
std::string ExtensionOf(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  const size_t slash = fileName.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot);
}

// A 32-bit picture is read as it is: its 24-bit conversion would hold the same three bytes.
void ToDirectColor(TBitmap& bitmap) {
  if (bitmap.PixelFormat() == pf32bit) return;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.ReleasePalette();
}

// The conversion that ToDirectColor makes beside the picture.
uint64_t DirectColorBytes(int32_t Width, int32_t Height, TPixelFormat Format) {
  return Format == pf24bit || Format == pf32bit ? 0 : PictureBytes(Width, Height, pf24bit);
}

// The picture is reduced in place: nothing reads it after its file.
void SaveGif(TBitmap& bitmap, const TSaveOptions& options, TAtomicFile& file) {
  if (!IsIndexed(bitmap.PixelFormat())) QuantizeColors(bitmap, 256, true);
  WriteGif(bitmap, file, options.Progress);
}

TJpegWriteOptions JpegOptions(const TSaveOptions& o) { return {o.JpegQuality & 0xFF, o.ProgressiveJpeg, o.Grayscale}; }

TPngWriteOptions PngOptions(const TSaveOptions& o) {
  return {o.PngCompress & 0xFF, o.PngCompress != 0 && o.PngCompress != 1, o.Grayscale};
}

// A row of the picture's width, which the line writers hold.
uint64_t LineBytes(int32_t Width, uint64_t BytesPerPixel) { return BytesPerPixel * static_cast<uint64_t>(std::max(Width, 0)); }

const std::vector<TFormat>& Formats() {
  static const std::vector<TFormat> formats = {
      {{".bmp"}, [](TBitmap& b, const TSaveOptions& o, TAtomicFile& f) { WriteBmp(b, f, o.Progress); },
       [](int32_t, int32_t, TPixelFormat, const TSaveOptions&) { return uint64_t{0}; }},
      {{".jpg", ".jpeg", ".jfif"},
       [](TBitmap& b, const TSaveOptions& o, TAtomicFile& f) { WriteJpeg(b, JpegOptions(o), f, o.Progress); },
       [](int32_t w, int32_t h, TPixelFormat p, const TSaveOptions& o) { return JpegWriterBytes(w, h, p, JpegOptions(o)); },
       true},
      {{".png"}, [](TBitmap& b, const TSaveOptions& o, TAtomicFile& f) { WritePng(b, PngOptions(o), f, o.Progress); },
       [](int32_t w, int32_t h, TPixelFormat p, const TSaveOptions& o) { return PngWriterBytes(w, h, p, PngOptions(o)); }},
      {{".gif"}, SaveGif,
       [](int32_t w, int32_t h, TPixelFormat p, const TSaveOptions&) {
         return (IsIndexed(p) ? 0 : QuantizerBytes(w, h, p)) + LineBytes(w, 1);
       }},
      {{".pnm", ".ppm"},
       [](TBitmap& b, const TSaveOptions& o, TAtomicFile& f) {
         ToDirectColor(b);
         SavePpm(b, f, o.Progress);
       },
       [](int32_t w, int32_t h, TPixelFormat p, const TSaveOptions&) {
         return DirectColorBytes(w, h, p) + LineBytes(w, 13);
       },
       true},
      {{".psd"},
       [](TBitmap& b, const TSaveOptions& o, TAtomicFile& f) {
         if (!o.Grayscale) ToDirectColor(b);
         SavePsd(b, o.Grayscale, f, o.Progress);
       },
       // A grey 4-bit picture is read through a 24-bit copy.
       [](int32_t w, int32_t h, TPixelFormat p, const TSaveOptions& o) {
         return (!o.Grayscale || p == pf4bit ? DirectColorBytes(w, h, p) : 0) + LineBytes(w, 1);
       }},
  };
  return formats;
}

// The row of a table by extension whose extensions hold the name's.
template <typename TRow>
const TRow* RowForExtension(const std::vector<TRow>& Table, const std::string& Name) {
  const std::string extension = ExtensionOf(Name);
  for (const TRow& row : Table)
    if (TextInArray(extension, row.Extensions)) return &row;
  return nullptr;
}

const TFormat* FormatOf(const std::string& FileName) { return RowForExtension(Formats(), FileName); }

// The extensions of a name whose picture is reduced before it is written, and to how many
// colours; the written name loses the last character of the extension, except ".gif".
struct TReduction {
  std::vector<std::string> Extensions;
  int Colors;
  bool Plain;  // the written name keeps the extension
};

const std::vector<TReduction>& Reductions() {
  static const std::vector<TReduction> reductions = {
      {{".png8", ".bmp8"}, 256, false},
      {{".gif"}, 256, true},
      {{".png4", ".bmp4"}, 16, false},
  };
  return reductions;
}

const TReduction* ReductionOf(const std::string& Name) { return RowForExtension(Reductions(), Name); }

// A 256-colour reduction leaves an indexed or 32-bit picture as it is.
bool Reduces(const TReduction& Reduction, TPixelFormat Format) { return Reduction.Colors == 16 || Format == pf24bit; }

TAtomicFile::TMode FileMode(const TSaveOptions& Options) {
  return Options.KeepExisting ? TAtomicFile::amNoReplace : TAtomicFile::amReplace;
}

}  // namespace

uint64_t PictureBytes(int64_t Width, int64_t Height, TPixelFormat Format) {
  if (Width <= 0 || Height <= 0) return 0;
  return static_cast<uint64_t>(RowBytesFor(Width, Format)) * static_cast<uint64_t>(Height);
}

std::string PlainExtensionName(const std::string& Name) {
  const TReduction* reduction = ReductionOf(Name);
  return reduction != nullptr && !reduction->Plain ? RemoveLastChar(Name) : Name;
}

void ReduceForExtension(TBitmap& Bitmap, std::string& Name) {
  if (const TReduction* reduction = ReductionOf(Name); reduction && Reduces(*reduction, Bitmap.PixelFormat())) {
    QuantizeColors(Bitmap, reduction->Colors, true);
    if (reduction->Colors == 16) ConvertTo4Bit(&Bitmap);
  }
  Name = PlainExtensionName(Name);
}

uint64_t OutputBytes(const std::string& Name, int32_t Width, int32_t Height, TPixelFormat Format,
                     const TSaveOptions& Options) {
  uint64_t reduction = 0;
  if (const TReduction* reducing = ReductionOf(Name); reducing && Reduces(*reducing, Format)) {
    // The 4-bit packing holds its result beside the 8-bit one.
    reduction = QuantizerBytes(Width, Height, Format) + (reducing->Colors == 16 ? PictureBytes(Width, Height, pf4bit) : 0);
    Format = reducing->Colors == 16 ? pf4bit : pf8bit;
  }
  const TFormat* format = FormatOf(PlainExtensionName(Name));
  return reduction + (format != nullptr ? format->Need(Width, Height, Format, Options) : 0);
}

uint64_t LargestOutputBytes(int32_t Width, int32_t Height, TPixelFormat Format, const TSaveOptions& Options) {
  uint64_t largest = 0;
  const auto consider = [&](const std::vector<std::string>& extensions) {
    for (const std::string& extension : extensions)
      largest = std::max(largest, OutputBytes("a" + extension, Width, Height, Format, Options));
  };
  for (const TFormat& format : Formats()) consider(format.Extensions);
  for (const TReduction& reduction : Reductions()) consider(reduction.Extensions);
  return largest;
}

bool WriterIgnoresFourthByte(const std::string& FileName) {
  const TFormat* format = FormatOf(FileName);
  return format != nullptr && format->IgnoresFourthByte;
}

TSaveResult SaveImage(const std::string& FileName, TBitmap& Bitmap, const TSaveOptions& Options) {
  const TFormat* format = FormatOf(FileName);
  if (format == nullptr) return srNoWriter;
  TAtomicFile file(FileName, FileMode(Options));
  format->Write(Bitmap, Options, file);
  return file.Commit() ? srSaved : srFileExists;
}

TEncodedImage EncodeImage(const std::string& FileName, TBitmap& Bitmap, const TSaveOptions& Options) {
  TEncodedImage image;
  const TFormat* format = FormatOf(FileName);
  if (format == nullptr) return image;
  image.File = std::make_unique<TAtomicFile>(TAtomicFile::TAhead{FileName});
  format->Write(Bitmap, Options, *image.File);
  return image;
}

TSaveResult CommitEncoded(const std::string& FileName, TEncodedImage& Image, const TSaveOptions& Options) {
  if (!Image.File) return srNoWriter;
  return Image.File->CommitAs(FileName, FileMode(Options)) ? srSaved : srFileExists;
}

}  // namespace kestrune
