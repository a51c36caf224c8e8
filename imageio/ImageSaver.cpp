#include "imageio/ImageSaver.h"

#include <functional>
#include <vector>

#include "imageio/CommonUtils.h"
#include "codecs/ImageWriters.h"
#include "imaging/ImageColorQuantizer.h"
#include "platform/AtomicFile.h"
#include "codecs/BmpWriter.h"
#include "codecs/GifWriter.h"
#include "codecs/JpegWriter.h"
#include "codecs/PngWriter.h"

namespace kestrune {
namespace {

using TWriter = std::function<void(TBitmap&, const TSaveOptions&, TAtomicFile&)>;

struct TFormat {
  std::vector<std::string> Extensions;
  TWriter Write;
};

// The extension from the last dot of the name part, dot included; empty when there is none.
std::string ExtensionOf(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  const size_t slash = fileName.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot);
}

void ToDirectColor(TBitmap& bitmap) {
  bitmap.SetPixelFormat(pf24bit);
  bitmap.ReleasePalette();
}

void SaveGif(TBitmap& bitmap, const TSaveOptions&, TAtomicFile& file) {
  if (IsIndexed(bitmap.PixelFormat())) return WriteGif(bitmap, file);
  // The picture itself stays as it is; the file gets a palette copy.
  TBitmap reduced;
  reduced.Assign(bitmap);
  QuantizeColors(reduced, 256, true);
  WriteGif(reduced, file);
}

const std::vector<TFormat>& Formats() {
  static const std::vector<TFormat> formats = {
      {{".bmp"}, [](TBitmap& b, const TSaveOptions&, TAtomicFile& f) { WriteBmp(b, f); }},
      {{".jpg", ".jpeg", ".jfif"},
       [](TBitmap& b, const TSaveOptions& o, TAtomicFile& f) {
         WriteJpeg(b, {o.JpegQuality & 0xFF, o.ProgressiveJpeg, o.Grayscale}, f);
       }},
      {{".png"},
       [](TBitmap& b, const TSaveOptions& o, TAtomicFile& f) {
         WritePng(b, {o.PngCompress & 0xFF, o.PngCompress != 0 && o.PngCompress != 1, o.Grayscale}, f);
       }},
      {{".gif"}, SaveGif},
      {{".pnm", ".ppm"},
       [](TBitmap& b, const TSaveOptions&, TAtomicFile& f) {
         ToDirectColor(b);
         SavePpm(b, f);
       }},
      {{".psd"},
       [](TBitmap& b, const TSaveOptions& o, TAtomicFile& f) {
         if (!o.Grayscale && b.PixelFormat() != pf24bit) ToDirectColor(b);
         SavePsd(b, f);
       }},
  };
  return formats;
}

const TFormat* FormatOf(const std::string& FileName) {
  const std::string extension = ExtensionOf(FileName);
  for (const TFormat& format : Formats())
    if (TextInArray(extension, format.Extensions)) return &format;
  return nullptr;
}

TAtomicFile::TMode FileMode(const TSaveOptions& Options) {
  return Options.KeepExisting ? TAtomicFile::amNoReplace : TAtomicFile::amReplace;
}

}  // namespace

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

TSaveResult SaveEncoded(const std::string& FileName, const TEncodedImage& Image, const TSaveOptions& Options) {
  if (!Image.File) return srNoWriter;
  return Image.File->CommitAs(FileName, FileMode(Options)) ? srSaved : srFileExists;
}

}  // namespace kestrune
