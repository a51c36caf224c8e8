#pragma once

#include "codecs/WriteProgress.h"
#include "platform/AtomicFile.h"
#include "platform/Bitmap.h"

namespace kestrune {

// An indexed picture (pf4bit or pf8bit) as a GIF with its palette as the global colour
// table. Throws EKestruneError naming the file for a direct-colour picture, a side above
// 65535 pixels or an encoder failure.
// Progress is told of the rows written.
void WriteGif(const TBitmap& Bitmap, TAtomicFile& File, const TWriteProgress& Progress = {});

}  // namespace kestrune
