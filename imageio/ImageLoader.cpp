#include "imageio/ImageLoader.h"

#include <string>

#include "imageio/CommonUtils.h"
#include "imageio/ExifReader.h"
#include "codecs/ImageDecoder.h"

namespace kestrune {
namespace {

// From the last "." of the name part, dot included; empty when there is none.
std::string ExtractFileExt(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot);
}

}  // namespace

bool LoadWithWic(const TProcInfo& Info, TBitmap& Bitmap, std::string* Reason, TPixelFormat Format) {
  TBitmap picture;
  if (!DecodeImageFile(Info.Name, picture, Reason, Format)) return false;
  Bitmap.TakeOver(picture);
  return true;
}

bool LoadStandardImage(TProcInfo& Info, TBitmap& Bitmap, std::string* Reason, TPixelFormat Format) {
  const bool result = LoadWithWic(Info, Bitmap, Reason, Format);
  if (TextInArray(ExtractFileExt(Info.Name), {".jpg", ".jpeg", ".jfif"})) {
    Info.OriginalTime = ExifDateToDateTime(GetExifDateTimeOriginal(Info.Name));
    Info.ModelName = GetExifModel(Info.Name);  // UTF-8 stands for the ANSI code page
    Info.Orient = GetExifOrientation(Info.Name);
  }
  return result;
}

}  // namespace kestrune
