// The icon reader (with its PNG entries) on arbitrary bytes.
// Seeds: tests/data/ico/image-rs tests/data/ico/pillow tests/data/fuzz/ico
#include "codecs/DecoderSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrune::TBitmap bitmap;
  try {
    kestrune::detail::DecodeIco({data, size}, bitmap);
  } catch (const kestrune::EKestruneError&) {
  }
  return 0;
}
