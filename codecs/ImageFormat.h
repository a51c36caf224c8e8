#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

// The formats that the decoders read, told by a file's content whatever its name.
enum class TImageFormat { Unknown, Jpeg, Png, Gif, JpegXr, Tiff, Bmp, Ico };

// DetectFormat looks at no more than this many leading bytes.
constexpr size_t FormatMagicBytes = 8;

// The format whose signature the bytes start with; Unknown when none does (also for fewer
// bytes than a signature has). The one test of both the decoders and the header reader.
TImageFormat DetectFormat(const uint8_t* Data, size_t Size);

}  // namespace kestrune
