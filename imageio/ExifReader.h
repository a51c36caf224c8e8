#pragma once

#include <cstdint>
#include <string>

#include "imaging/ImageTypes.h"

namespace kestrune {

// The three readers open the file themselves; a file that cannot be opened throws
// EKestruneError. Any damage found after the open gives -1 or the empty text.

// The Orientation value as stored (0 to 65535), -1 when absent or unreadable.
int32_t GetExifOrientation(const std::string& fileName);
// The camera model, at most 255 bytes, trailing NULs removed.
std::string GetExifModel(const std::string& fileName);
// The capture time exactly as stored: 19 bytes "YYYY:MM:DD HH:MM:SS".
std::string GetExifDateTimeOriginal(const std::string& fileName);

// The capture time text as a date-time value; -1 when empty or not a valid date and time.
TDateTime ExifDateToDateTime(const std::string& text);

}  // namespace kestrune
