// ReadPictureHeader on arbitrary bytes: every format's header walk, within the bytes given.
// Seeds: tests/data/png tests/data/jpeg tests/data/gif tests/data/bmp tests/data/ico tests/data/tiff tests/data/jxr tests/data/fuzz
#include "codecs/PictureHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kestrune::TPictureHeader header = kestrune::ReadPictureHeader(data, size);
  if (header.Known) kestrune::DecodeBytes(header, kestrune::pf24bit);
  return 0;
}
