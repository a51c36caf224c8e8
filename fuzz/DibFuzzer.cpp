// The plug-in host's DIB transfer: the first two bytes give the header block's length, the
// rest of the input after it is the pixel block. Each block is copied into an allocation
// of exactly its size, as a module would hand them over.
// Seeds: tests/data/fuzz/dib
#include <cstring>
#include <vector>

#include "codecs/Dib.h"
#include "platform/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t infoSize = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
  const std::vector<uint8_t> info(data + 2, data + 2 + infoSize);
  const std::vector<uint8_t> bits(data + 2 + infoSize, data + size);
  kestrune::TBitmap bitmap;
  try {
    kestrune::DecodeDibBlocks(info.data(), info.size(), bits.data(), bits.size(), bitmap);
  } catch (const kestrune::EKestruneError&) {
  }
  return 0;
}
