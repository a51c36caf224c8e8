#pragma once

#include <string>

#include "platform/Bitmap.h"

namespace kestrune {

class TSettings;

// The pixel format to ask the decoder for: pf24bit when the steps that these settings run
// make every picture 24 bits before anything can tell a fourth byte from none, so that the
// decoder may write 24 bits at once; pf32bit otherwise.
TPixelFormat LoadFormat(const TSettings& Settings);

// Whether the step of FilterOrder with this character runs with these settings, the
// resize ("6") left out: it runs only for a new size.
bool ChainStepRuns(const TSettings& Settings, char Step);

// The extension of every name that Pattern expands to, when its own text fixes it; empty
// otherwise.
std::string LiteralExtension(const std::string& Pattern);

}  // namespace kestrune
