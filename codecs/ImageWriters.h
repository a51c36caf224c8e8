#pragma once

#include "codecs/WriteProgress.h"
#include "platform/AtomicFile.h"
#include "platform/Bitmap.h"

namespace kestrune {

// A flat, uncompressed PSD: three planes R, G, B for a pf24bit picture, and for a pf32bit
// one unless Grayscale (its first three bytes, as its 24-bit conversion would hold them);
// else one plane of the rows' first Width bytes as stored (the grey levels of a grey palette
// picture).
void SavePsd(const TBitmap& Bitmap, bool Grayscale, TAtomicFile& File, const TWriteProgress& Progress = {});

// Both tell Progress of the rows written.

// Plain-text PPM ("P3") of a pf24bit or pf32bit picture: one "%3d %3d %3d" line per pixel of
// its first three bytes, lines ended by CR LF.
void SavePpm(const TBitmap& Bitmap, TAtomicFile& File, const TWriteProgress& Progress = {});

}  // namespace kestrune
