#pragma once

#include <cstdint>

#include "codecs/WriteProgress.h"
#include "platform/AtomicFile.h"
#include "platform/Bitmap.h"

namespace kestrune {

struct TPngWriteOptions {
  int CompressionLevel = 6;  // zlib's 0 to 9; higher values act as 9
  bool AllFilters = true;    // all five row filters, else only None
  bool Grayscale = false;    // write grey samples where the picture's values are grey levels
};

// Colour type by pixel format: an indexed picture keeps its palette (type 3, 4 or 8 bits)
// unless Grayscale is set and its palette is the grey ramp of its depth (type 0); a direct
// one is RGB (type 2), RGBA (type 6) for a 32-bit picture with a pixel that is not opaque,
// and grey (type 0) when Grayscale is set and every pixel is grey. Throws EKestruneError
// naming the file when the encoder fails.
// Progress is told of the rows written.
void WritePng(const TBitmap& Bitmap, const TPngWriteOptions& Options, TAtomicFile& File,
              const TWriteProgress& Progress = {});

// What WritePng holds at most beside the picture: its row addresses, the library's rows
// and a band of the grey samples of a direct picture written grey.
uint64_t PngWriterBytes(int32_t Width, int32_t Height, TPixelFormat Format, const TPngWriteOptions& Options);

}  // namespace kestrune
