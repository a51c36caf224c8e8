#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Bitmap.h"

namespace kestrune {

// Decodes the first frame of a BMP, ICO, JPEG, PNG, GIF, TIFF or JPEG XR file, chosen by
// the file's content whatever its name, into `out` as pf32bit: blue, green, red and the
// picture's own alpha, not premultiplied, 255 where the picture has none. On failure `out`
// is untouched, the result is false and `error` (when given) says why. Running out of memory
// raises EOutOfMemory instead: the file may well be readable.
// With `format` pf24bit the picture comes as that pf32bit picture converted to pf24bit,
// decoded so where the decoder can: for a caller that drops the fourth byte anyway.
bool DecodeImageFile(const std::string& path, TBitmap& out, std::string* error, TPixelFormat format = pf32bit);

// The same for a file already in memory.
bool DecodeImageMemory(const uint8_t* data, size_t size, TBitmap& out, std::string* error,
                       TPixelFormat format = pf32bit);

}  // namespace kestrune
