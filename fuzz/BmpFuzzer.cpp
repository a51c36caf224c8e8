// The BMP reader on arbitrary bytes.
// Seeds: tests/data/bmp/bmpsuite/g tests/data/bmp/bmpsuite/q tests/data/bmp/image-rs tests/data/fuzz/bmp
#include "codecs/DecoderSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrune::TBitmap bitmap;
  try {
    kestrune::detail::DecodeBmp({data, size}, bitmap);
  } catch (const kestrune::EKestruneError&) {
  }
  return 0;
}
