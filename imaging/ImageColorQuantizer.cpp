#include "imaging/ImageColorQuantizer.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "imaging/ImageColorQuantizerSteps.h"
#include "platform/Errors.h"
#include "platform/MessagePump.h"

namespace kestrune {
namespace quantizer_detail {
namespace {

constexpr int RefinementPasses = 5;

// A diffused value lies in -255 .. 510; a table clamps it without branches.
constexpr int ClampOffset = 255;
constexpr auto ClampTable = [] {
  std::array<uint8_t, 766> table{};
  for (int v = -ClampOffset; v <= 510; ++v) table[v + ClampOffset] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  return table;
}();

uint8_t ClampToByte(int32_t Value) { return ClampTable[Value + ClampOffset]; }

}  // namespace

void RefinePaletteOnce(const TElementList& Elements, TPalette& Palette, TCellLists& CellLists,
                       TErrorList& Accumulators) {
  std::fill(Accumulators.begin(), Accumulators.end(), TErrorElement{{0.0, 0.0, 0.0}, 0});
  for (const THistogramElement& element : Elements) {
    TErrorElement& accumulator = Accumulators[FindNearestColor(Palette, CellLists, element.Color)];
    for (int channel = 0; channel < 3; ++channel) accumulator.Sum[channel] += element.Cache[channel];
    accumulator.Count += element.Count;
  }
  // The lists describe the palette that is about to change.
  ClearCellLists(CellLists);
  for (size_t j = 0; j < Accumulators.size(); ++j) {
    const TErrorElement& accumulator = Accumulators[j];
    if (accumulator.Count == 0) continue;
    const auto level = [&](int channel) {
      return TruncToByte(accumulator.Sum[channel] / accumulator.Count + 0.5);
    };
    Palette[j] = {level(0), level(1), level(2), 0};
  }
}

void RefinePalette(const TElementList& Elements, TPalette& Palette, TCellLists& CellLists, int Colors) {
  TErrorList accumulators(Colors);
  for (int pass = 0; pass < RefinementPasses; ++pass) RefinePaletteOnce(Elements, Palette, CellLists, accumulators);
}

TPalette CreatePaletteHandle(const TPalette& Palette) {
  TPalette handle(Palette.size());
  std::transform(Palette.begin(), Palette.end(), handle.begin(),
                 [](TByteQuad entry) { return TByteQuad{entry.B, entry.G, entry.R, 0}; });
  return handle;
}

struct TPixelError {
  int32_t B;
  int32_t G;
  int32_t R;
};

int32_t DiffusedError(int32_t AboveLeft, int32_t Above, int32_t AboveRight, int32_t Left) {
  return (1 * AboveLeft + 5 * Above + 3 * AboveRight + 7 * Left) / 16;
}

// The error of a pixel reaches only its four later neighbours: it is the source pixel's own
// error, not that of the adjusted value.
void MapWithErrorDiffusion(TSourceRows& Source, TBitmap& Result, const TPalette& Palette, TCellLists& CellLists,
                           TNearestCache& Cache) {
  const int width = Source.Width();
  // Error of pixel x at x + 1; the outer positions stand for neighbours outside the picture.
  std::vector<TPixelError> previousRow(static_cast<size_t>(width) + 2, TPixelError{0, 0, 0});
  std::vector<TPixelError> currentRow(previousRow.size(), TPixelError{0, 0, 0});
  TPixelError* previous = previousRow.data();
  TPixelError* current = currentRow.data();
  for (int y = 0; y < Source.Height(); ++y) {
    const TByteQuad* source = Source.Row(y);
    uint8_t* target = Result.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const TByteQuad pixel = source[x];
      const TPixelError* above = previous + x;
      const TPixelError& left = current[x];
      const TByteQuad adjusted{
          ClampToByte(pixel.B + DiffusedError(above[0].B, above[1].B, above[2].B, left.B)),
          ClampToByte(pixel.G + DiffusedError(above[0].G, above[1].G, above[2].G, left.G)),
          ClampToByte(pixel.R + DiffusedError(above[0].R, above[1].R, above[2].R, left.R)), pixel.A};
      const uint32_t index = FindNearestColorCached(Palette, CellLists, Cache, adjusted);
      target[x] = static_cast<uint8_t>(index);
      const TByteQuad chosen = Palette[index];
      current[x + 1] = {pixel.B - chosen.B, pixel.G - chosen.G, pixel.R - chosen.R};
    }
    std::swap(previous, current);
    ProcessMessages();
  }
}

void MapNearest(TSourceRows& Source, TBitmap& Result, const TPalette& Palette, TCellLists& CellLists,
                TNearestCache& Cache) {
  for (int y = 0; y < Source.Height(); ++y) {
    const TByteQuad* source = Source.Row(y);
    uint8_t* target = Result.ScanLine(y);
    for (int x = 0; x < Source.Width(); ++x) {
      target[x] = static_cast<uint8_t>(FindNearestColorCached(Palette, CellLists, Cache, source[x]));
    }
    ProcessMessages();
  }
}

}  // namespace quantizer_detail

void QuantizeColors(TBitmap& Bitmap, int Colors, bool Dither) {
  using namespace quantizer_detail;
  // The palette holds exactly 16 or 256 entries; any other count would index past it.
  if (Colors != 16 && Colors != 256) {
    throw EKestruneError("Cannot reduce a picture to " + std::to_string(Colors) + " colours: only 16 or 256");
  }
  TPalette palette(Colors, TByteQuad{0, 0, 0, 0});
  TCellLists cellLists;
  // A 24-bit picture is read as its 32-bit conversion would be, without the copy.
  if (Bitmap.PixelFormat() != pf32bit && Bitmap.PixelFormat() != pf24bit) Bitmap.SetPixelFormat(pf32bit);
  if (Bitmap.HasPalette()) Bitmap.ReleasePalette();
  TSourceRows rows(Bitmap);

  TElementList elements;
  {
    THistogram histogram;
    BuildHistogram(rows, histogram);
    elements = HistogramToElements(histogram);
  }
  BoxesToPalette(SplitBoxes(elements, Colors), palette, Colors);
  ClearCellLists(cellLists);
  RefinePalette(elements, palette, cellLists, Colors);

  TNearestCache cache;
  TBitmap result(Bitmap.Width(), Bitmap.Height(), pf8bit);
  result.SetPalette(CreatePaletteHandle(palette));
  if (Dither) {
    MapWithErrorDiffusion(rows, result, palette, cellLists, cache);
  } else {
    MapNearest(rows, result, palette, cellLists, cache);
  }
  Bitmap.TakeOver(result);
}

}  // namespace kestrune
