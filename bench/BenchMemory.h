#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace kestrune::bench {

// A line of /proc/self/status in bytes: "VmRSS:" resident memory, "VmHWM:" its peak.
inline int64_t StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key))) * 1024;
  }
  return 0;
}

// Starts the peak of resident memory afresh from the memory resident now.
inline void ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

}  // namespace kestrune::bench
