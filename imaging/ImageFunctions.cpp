/*
 * Supplies a no-op progress callback and substitutes it for empty callbacks.
 */
#include "imaging/ImageFunctions.h"

namespace kestrune {

void NullProgress(int32_t) {}

// Callers may then call the result without checking it first.
TProgressProc OrNullProgress(const TProgressProc& PProc) { return PProc ? PProc : TProgressProc(NullProgress); }

}  // namespace kestrune
