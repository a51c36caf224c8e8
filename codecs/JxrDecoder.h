#pragma once

// How DecodeJxr runs the JPEG XR library: in a helper program, one process per file.

#include <chrono>
#include <string>
#include <vector>

#include "codecs/jxr/JxrDecode.h"

namespace kestrune::detail {

// The program started for each file, and the time every file is allowed before its size
// adds more.
struct TJxrHelper {
  std::string Program;  // empty: kestrune-jxr beside the running executable
  std::vector<std::string> Arguments;
  std::chrono::milliseconds BaseTime = JxrBaseTime;
};

// For tests, which put another program or time in place; TJxrHelper{} is the default.
void SetJxrHelper(const TJxrHelper& helper);

}  // namespace kestrune::detail
