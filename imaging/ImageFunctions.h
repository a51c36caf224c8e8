#pragma once

#include <cstdint>

#include "imaging/ImageTypes.h"

namespace kestrune {

// The progress procedure that does nothing.
void NullProgress(int32_t Progress);

// The procedure itself, or NullProgress when it is empty.
TProgressProc OrNullProgress(const TProgressProc& PProc);

}  // namespace kestrune
