#pragma once

#include "platform/Bitmap.h"

namespace kestrune {

class TSettings;

// The pixel format to ask the decoder for: pf24bit when the steps that these settings run
// make every picture 24 bits before anything can tell a fourth byte from none, so that the
// decoder may write 24 bits at once; pf32bit otherwise.
TPixelFormat LoadFormat(const TSettings& Settings);

}  // namespace kestrune
