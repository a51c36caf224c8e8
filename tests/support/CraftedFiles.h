#pragma once
// Small files made in the tests that cost a decoder much more than they hold.

#include <cstdint>
#include <vector>

namespace kestrune::testing_support {

// A run-length bitmap of 4096 x 4096 that ends at once: 64 MB of picture from 70 kB of file.
inline std::vector<uint8_t> LargeEmptyBitmap() {
  std::vector<uint8_t> file(70000, 0);
  const auto put32 = [&file](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  file[0] = 'B', file[1] = 'M';
  put32(10, 14 + 40 + 4);
  put32(14, 40);
  put32(18, 4096);
  put32(22, 4096);
  file[26] = 1, file[28] = 8, file[30] = 1;  // one plane, 8 bits, RLE8
  put32(46, 1);                               // one colour
  file[14 + 40 + 4 + 1] = 1;                  // end of the bitmap
  return file;
}

}  // namespace kestrune::testing_support
