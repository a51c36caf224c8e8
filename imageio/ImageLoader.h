#pragma once

#include <string>

#include "imaging/ImageTypes.h"
#include "platform/Bitmap.h"

namespace kestrune {

// Decodes Info.Name by its content through the built-in decoders. True when the bitmap now
// holds the picture (pf32bit); false, the bitmap untouched, when opening or decoding failed,
// and then Reason (when given) says why, naming the file.
// Format pf24bit gives that picture converted to pf24bit, for a caller that would convert
// it first thing.
bool LoadWithWic(const TProcInfo& Info, TBitmap& Bitmap, std::string* Reason = nullptr, TPixelFormat Format = pf32bit);

// LoadWithWic, and for names ending in ".jpg", ".jpeg" or ".jfif" (any case) the EXIF date
// of capture, camera model and orientation into Info, whatever the decode gave. A JPEG-named
// file that cannot be opened raises EKestruneError from the EXIF readers.
bool LoadStandardImage(TProcInfo& Info, TBitmap& Bitmap, std::string* Reason = nullptr,
                       TPixelFormat Format = pf32bit);

}  // namespace kestrune
