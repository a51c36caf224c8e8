// The EXIF readers, which open files by name: each input is written to a scratch file.
// Seeds: tests/data/exif/orientation/pillow tests/data/exif/broken/pillow
#include <unistd.h>

#include <cstdio>
#include <string>

#include "imageio/ExifReader.h"
#include "platform/Errors.h"

namespace {

const std::string& ScratchFile() {
  static const std::string name = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder ? folder : "/tmp") + "/kestrune-exif-fuzz-" + std::to_string(getpid()) + ".jpg";
  }();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(ScratchFile().c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  try {
    kestrune::GetExifOrientation(ScratchFile());
    kestrune::GetExifModel(ScratchFile());
    kestrune::ExifDateToDateTime(kestrune::GetExifDateTimeOriginal(ScratchFile()));
  } catch (const kestrune::EKestruneError&) {
  }
  return 0;
}
