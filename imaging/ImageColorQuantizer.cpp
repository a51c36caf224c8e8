#include "imaging/ImageColorQuantizer.h"

#include <algorithm>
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

uint8_t ClampToByte(int32_t Value) { return static_cast<uint8_t>(std::clamp(Value, 0, 255)); }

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

// The error of a pixel reaches only its four later neighbours: it is the source pixel's own
// error, not that of the adjusted value.
void MapWithErrorDiffusion(TSourceRows& Source, TBitmap& Result, const TPalette& Palette, TCellLists& CellLists,
                           TNearestCache& Cache) {
  const int width = Source.Width();
  // Error of pixel x at x + 1; the outer positions stand for neighbours outside the picture.
  std::vector<int32_t> previous(3 * (static_cast<size_t>(width) + 2), 0);
  std::vector<int32_t> current(previous.size(), 0);
  for (int y = 0; y < Source.Height(); ++y) {
    const auto* source = reinterpret_cast<const uint8_t*>(Source.Row(y));
    uint8_t* target = Result.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const uint8_t* pixel = source + 4 * x;
      uint8_t adjusted[4];
      for (int channel = 0; channel < 3; ++channel) {
        const int32_t* above = &previous[3 * static_cast<size_t>(x) + channel];
        const int32_t error = above[0] + 5 * above[3] + 3 * above[6] + 7 * current[3 * static_cast<size_t>(x) + channel];
        adjusted[channel] = ClampToByte(pixel[channel] + error / 16);
      }
      adjusted[3] = pixel[3];
      const uint32_t index =
          FindNearestColorCached(Palette, CellLists, Cache, {adjusted[0], adjusted[1], adjusted[2], adjusted[3]});
      target[x] = static_cast<uint8_t>(index);
      for (int channel = 0; channel < 3; ++channel) {
        current[3 * (static_cast<size_t>(x) + 1) + channel] = pixel[channel] - ChannelValue(Palette[index], channel);
      }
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
