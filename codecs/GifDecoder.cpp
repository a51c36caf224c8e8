#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "codecs/DecoderSupport.h"
#include "codecs/GifErrors.h"

namespace kestrune::detail {
namespace {

struct TGifSource {
  TByteSpan File;
  size_t Position = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
  auto* source = static_cast<TGifSource*>(gif->UserData);
  const size_t count = std::min<size_t>(length < 0 ? 0 : length, source->File.Size - source->Position);
  std::memcpy(buffer, source->File.Data + source->Position, count);
  source->Position += count;
  return static_cast<int>(count);
}

struct TGifGuard {
  GifFileType* Gif;
  ~TGifGuard() {
    int error = 0;
    if (Gif) DGifCloseFile(Gif, &error);
  }
};

[[noreturn]] void FailWithCode(int code) { ThrowGifFailure("The GIF data cannot be decoded: ", code); }

void Check(int result, const GifFileType* gif) {
  if (result != GIF_OK) FailWithCode(gif->Error);
}

// Reads an extension to its end; returns the transparent index a graphic control block names.
int ReadExtension(GifFileType* gif, int transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  Check(DGifGetExtension(gif, &code, &block), gif);
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
    GraphicsControlBlock control;
    if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
  }
  while (block) Check(DGifGetExtensionNext(gif, &block), gif);
  return transparent;
}

std::array<TByteQuad, 256> MakeColors(const ColorMapObject* map, int transparent) {
  std::array<TByteQuad, 256> colors;
  colors.fill({0, 0, 0, 255});
  const int count = std::min(map->ColorCount, 256);
  for (int i = 0; i < count; ++i) colors[i] = {map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 255};
  if (transparent >= 0 && transparent < 256) colors[transparent].A = 0;
  return colors;
}

// Interlaced rows arrive in four passes: every 8th from 0, every 8th from 4, every 4th
// from 2, every 2nd from 1.
int InterlacedRow(int line, int height) {
  static const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int rows = height > starts[pass] ? (height - starts[pass] + steps[pass] - 1) / steps[pass] : 0;
    if (line < rows) return starts[pass] + line * steps[pass];
    line -= rows;
  }
  return height - 1;
}

// What the frame does not cover is transparent. Cleared only once the frame has decoded, so
// that a file whose data fails costs no cleared screen.
void ClearAroundFrame(const GifImageDesc& frame, TBitmap& out) {
  const size_t rowBytes = 4 * static_cast<size_t>(out.Width());
  const size_t left = 4 * static_cast<size_t>(frame.Left), right = left + 4 * static_cast<size_t>(frame.Width);
  for (int y = 0; y < out.Height(); ++y) {
    uint8_t* row = out.ScanLine(y);
    if (y < frame.Top || y - frame.Top >= frame.Height) {
      std::memset(row, 0, rowBytes);
    } else {
      std::memset(row, 0, left);
      std::memset(row + right, 0, rowBytes - right);
    }
  }
}

// The canvas is the logical screen, grown where the first frame reaches beyond it; what the
// frame does not cover stays transparent, and the file must be large enough to pay for it.
void DecodeFirstImage(GifFileType* gif, int transparent, size_t fileBytes, TBitmap& out) {
  Check(DGifGetImageDesc(gif), gif);
  const GifImageDesc& image = gif->Image;
  const ColorMapObject* map = image.ColorMap ? image.ColorMap : gif->SColorMap;
  if (!map) DecodeFail("The GIF picture has no colour table");
  if (image.Width <= 0 || image.Height <= 0 || image.Left < 0 || image.Top < 0) {
    DecodeFail("The GIF picture's frame is invalid");
  }
  const int64_t width = std::max<int64_t>(gif->SWidth, int64_t{image.Left} + image.Width);
  const int64_t height = std::max<int64_t>(gif->SHeight, int64_t{image.Top} + image.Height);
  CheckCostForFile(width, height, int64_t{image.Width} * image.Height, fileBytes);
  PrepareBitmapForOverwrite(width, height, pf32bit, out);
  const auto colors = MakeColors(map, transparent);
  std::vector<GifPixelType> line(image.Width);
  for (int i = 0; i < image.Height; ++i) {
    Check(DGifGetLine(gif, line.data(), image.Width), gif);
    const int row = image.Interlace ? InterlacedRow(i, image.Height) : i;
    auto* target = reinterpret_cast<TByteQuad*>(out.ScanLine(image.Top + row)) + image.Left;
    for (int x = 0; x < image.Width; ++x) target[x] = colors[line[x]];
  }
  ClearAroundFrame(image, out);
}

}  // namespace

void DecodeGif(TByteSpan file, TBitmap& out) {
  TGifSource source{file};
  int error = 0;
  errno = 0;
  TGifGuard guard{DGifOpen(&source, ReadFromMemory, &error)};
  // The library reports a colour table that it could not allocate as a missing screen.
  if (!guard.Gif) FailWithCode(errno == ENOMEM ? D_GIF_ERR_NOT_ENOUGH_MEM : error);
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    Check(DGifGetRecordType(guard.Gif, &type), guard.Gif);
    switch (type) {
      case EXTENSION_RECORD_TYPE:
        transparent = ReadExtension(guard.Gif, transparent);
        break;
      case IMAGE_DESC_RECORD_TYPE:
        DecodeFirstImage(guard.Gif, transparent, file.Size, out);
        return;
      default:
        DecodeFail("The GIF file holds no picture");
    }
  }
}

}  // namespace kestrune::detail
