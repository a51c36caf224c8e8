/*
 * Writes an indexed bitmap as a single-frame GIF through giflib, into the stdio stream of an
 * atomic file. WriteGif first checks for a palette and the size limit. It then builds a colour map
 * padded to a power-of-two size and opens the encoder with WriteToStream as its output. Next come
 * the screen and image descriptors, then each row's palette indexes, written in bands. The colour
 * map and the encoder are owned by unique_ptrs that call giflib's own free and close functions, so
 * a throw at any step releases both.
 */
#include "codecs/GifWriter.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "platform/Errors.h"
#include "codecs/GifErrors.h"
#include "codecs/WriterPalette.h"

namespace kestrune {
namespace {

constexpr int MaxGifSide = 65535;

int WriteToStream(GifFileType* gif, const GifByteType* data, int length) {
  auto* stream = static_cast<std::FILE*>(gif->UserData);
  // Returns the count fwrite managed, so a short write shows up as fewer bytes than were asked
  // for.
  return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(length), stream));
}

struct TGifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
  }
};

struct TMapFreer {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Table sizes of GIF are powers of two from 2 to 256.
int GifTableSize(size_t entries) {
  // Doubles until the palette fits: 5 entries give 2, 4, then 8. An empty or one-entry palette
  // still gets 2.
  int size = 2;
  while (static_cast<size_t>(size) < entries) size *= 2;
  return size;
}

}  // namespace

void WriteGif(const TBitmap& Bitmap, TAtomicFile& File, const TWriteProgress& Progress) {
  const std::string context = "Cannot write GIF file \"" + File.FileName() + "\": ";
  const auto fail = [&](const std::string& reason) { throw EKestruneError(context + reason); };
  const auto failWith = [&](int code) { ThrowGifFailure(context, code); };
  if (!IsIndexed(Bitmap.PixelFormat())) fail("the picture has no palette");
  if (Bitmap.Width() > MaxGifSide || Bitmap.Height() > MaxGifSide) fail("the picture is too large for GIF");

  const TPalette palette = WriterPalette(Bitmap);
  // Slots beyond the palette stay black.
  std::vector<GifColorType> colors(static_cast<size_t>(GifTableSize(palette.size())), GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size(); ++i) colors[i] = {palette[i].R, palette[i].G, palette[i].B};
  const std::unique_ptr<ColorMapObject, TMapFreer> map(
      GifMakeMapObject(static_cast<int>(colors.size()), colors.data()));
  // A null colour map is reported with the encoder's out-of-memory code, so it surfaces as
  // EOutOfMemory.
  if (!map) failWith(E_GIF_ERR_NOT_ENOUGH_MEM);

  int error = 0;
  std::unique_ptr<GifFileType, TGifCloser> gif(EGifOpen(File.Stream(), WriteToStream, &error));
  if (!gif) failWith(error);
  const auto check = [&](int result) {
    if (result == GIF_ERROR) failWith(gif->Error);
  };
  // The screen has a colour resolution of 8, background index 0, and the palette as its global
  // colour table.
  check(EGifPutScreenDesc(gif.get(), Bitmap.Width(), Bitmap.Height(), 8, 0, map.get()));
  // One image covers the whole screen, with no interlacing and no local colour table.
  check(EGifPutImageDesc(gif.get(), 0, 0, Bitmap.Width(), Bitmap.Height(), false, nullptr));
  std::vector<GifPixelType> line(static_cast<size_t>(Bitmap.Width()));
  WriteRowsInBands(Bitmap.Height(), Bitmap.Width(), Progress, File.FileName(), [&](int32_t y) {
    const uint8_t* row = Bitmap.ScanLine(y);
    // PixelIndex reads each pixel's palette index in the bitmap's own format, whether 4 or 8 bits.
    for (int x = 0; x < Bitmap.Width(); ++x) line[x] = static_cast<GifPixelType>(PixelIndex(row, x, Bitmap.PixelFormat()));
    check(EGifPutLine(gif.get(), line.data(), Bitmap.Width()));
  });
  // Closing writes the trailer; a failed write of it shows when the file is committed.
  if (EGifCloseFile(gif.release(), &error) == GIF_ERROR) failWith(error);
}

}  // namespace kestrune
