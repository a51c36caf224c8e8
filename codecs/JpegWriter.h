#pragma once

#include <cstdint>

#include "codecs/WriteProgress.h"
#include "platform/AtomicFile.h"
#include "platform/Bitmap.h"

namespace kestrune {

struct TJpegWriteOptions {
  int Quality = 75;          // the library limits it to 1 to 100
  bool Progressive = false;  // the library's simple progression script
  bool Grayscale = false;    // one component
};

// Encodes the picture (any pixel format; indexed ones through their palette) with the
// library's default parameters and baseline quantisation tables. Throws EKestruneError
// naming the file when the encoder fails.
// Progress is told of the library's passes over the picture.
void WriteJpeg(const TBitmap& Bitmap, const TJpegWriteOptions& Options, TAtomicFile& File,
               const TWriteProgress& Progress = {});

// What WriteJpeg holds at most beside the picture: the 24-bit copy of an indexed one, the
// library's row buffers and, for progressive output, its coefficients of the whole picture.
uint64_t JpegWriterBytes(int32_t Width, int32_t Height, TPixelFormat Format, const TJpegWriteOptions& Options);

}  // namespace kestrune
