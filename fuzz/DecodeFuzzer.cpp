// DecodeImageMemory on arbitrary bytes that start as the format chosen when the target is
// built (KESTRUNE_FUZZ_VARIANT), so that each target stays on one decoder's path. JPEG XR
// has a target of its own (JxrFuzzer.cpp).
// Variants: png jpeg gif tiff
// Seeds: tests/data/{} tests/data/fuzz/{} tests/data/fuzz/regressions
#include <cstring>
#include <string_view>

#include "codecs/ImageDecoder.h"

namespace {

struct TSignature {
  std::string_view Format;
  std::string_view Bytes;
};

constexpr TSignature Signatures[] = {
    {"png", {"\x89PNG\r\n\x1A\n", 8}}, {"jpeg", {"\xFF\xD8\xFF", 3}}, {"gif", {"GIF8", 4}},
    {"tiff", {"II*\0", 4}},            {"tiff", {"MM\0*", 4}},        {"tiff", {"II+\0", 4}},
    {"tiff", {"MM\0+", 4}},
};

bool OfTheChosenFormat(const uint8_t* data, size_t size) {
  for (const TSignature& s : Signatures) {
    if (s.Format == KESTRUNE_FUZZ_VARIANT && size >= s.Bytes.size() && std::memcmp(data, s.Bytes.data(), s.Bytes.size()) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!OfTheChosenFormat(data, size)) return -1;  // kept out of the corpus
  kestrune::TBitmap bitmap;
  std::string error;
  kestrune::DecodeImageMemory(data, size, bitmap, &error);
  return 0;
}
