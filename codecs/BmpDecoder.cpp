#include "codecs/DecoderSupport.h"
#include "codecs/Dib.h"

namespace kestrune::detail {
namespace {

constexpr size_t FileHeaderSize = 14;

}  // namespace

void DecodeBmp(TByteSpan file, TBitmap& out) {
  if (file.Size < FileHeaderSize + 4 || file.Data[0] != 'B' || file.Data[1] != 'M') DecodeFail("Not a BMP file");
  // The header's own file size is often wrong and is not needed; the pixel offset is
  // used when it lies past the headers and inside the file.
  const size_t offBits = ReadLe32(file.Data + 10);
  const uint8_t* dib = file.Data + FileHeaderSize;
  const size_t dibSize = file.Size - FileHeaderSize;
  const size_t headerSize = ReadLe32(dib);
  const bool offsetUsable = offBits >= FileHeaderSize + headerSize && offBits <= file.Size;
  const TDibFormat format = ReadDibHeader(dib, dibSize, offsetUsable ? offBits - FileHeaderSize : dibSize);
  const size_t bitsStart = offsetUsable ? offBits : FileHeaderSize + format.HeaderBytes;
  if (bitsStart > file.Size) DecodeFail("The BMP file ends before its pixel data");
  DecodeDibPixels(format, file.Data + bitsStart, file.Size - bitsStart, file.Size, out);
}

}  // namespace kestrune::detail
