/*
 * Tells a file's format by comparing its leading bytes with each signature in the table, in order;
 * the first signature that matches decides.
 */
#include "codecs/ImageFormat.h"

#include <cstring>
#include <string_view>

namespace kestrune {
namespace {

struct TSignature {
  std::string_view Magic;
  TImageFormat Format;
};

using namespace std::string_view_literals;

// In the order of the test: the TIFF signatures after JPEG XR's, which shares their "II".
constexpr TSignature Signatures[] = {
    {"\xFF\xD8\xFF"sv, TImageFormat::Jpeg},   {"\x89PNG\r\n\x1A\n"sv, TImageFormat::Png},
    {"GIF87a"sv, TImageFormat::Gif},          {"GIF89a"sv, TImageFormat::Gif},
    {"II\xBC\x01"sv, TImageFormat::JpegXr},   {"II\xBC\x00"sv, TImageFormat::JpegXr},
    {"II*\0"sv, TImageFormat::Tiff},          {"MM\0*"sv, TImageFormat::Tiff},
    {"II+\0"sv, TImageFormat::Tiff},          {"MM\0+"sv, TImageFormat::Tiff},
    {"BM"sv, TImageFormat::Bmp},              {"\0\0\1\0"sv, TImageFormat::Ico},
};

}  // namespace

TImageFormat DetectFormat(const uint8_t* Data, size_t Size) {
  for (const TSignature& signature : Signatures) {
    // The size test comes first, so memcmp never reads past the bytes it was given.
    if (Size >= signature.Magic.size() && std::memcmp(Data, signature.Magic.data(), signature.Magic.size()) == 0) {
      return signature.Format;
    }
  }
  return TImageFormat::Unknown;
}

}  // namespace kestrune
