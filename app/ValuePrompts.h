#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kestrune {

class TSettings;
class TMainForm;

// The JPEG quality prompt's text: a number from 1 to 100, anything else 80.
int32_t JpegQualityFromText(const std::string& Text);

// A "Min/Max" range prompt's text, split at its first "/": the part before it is the
// minimum (DefaultMin when it does not convert; empty without a "/"), the part after it the
// maximum (DefaultMax when it does not convert). No range check.
std::pair<int32_t, int32_t> RangeFromText(const std::string& Text, int32_t DefaultMin, int32_t DefaultMax);

// Binds the thirteen value prompts of the menus to the window's prompt.
void BindValuePrompts(TMainForm& Form);

}  // namespace kestrune
