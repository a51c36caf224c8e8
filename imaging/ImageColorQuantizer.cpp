/*
 * Reduces a bitmap to an indexed palette picture in fixed stages. It counts the distinct colours
 * into a histogram that is borrowed, emptied and handed back, then turns them into weighted
 * elements and splits the colour cube into boxes to seed a palette. Five passes then move each
 * entry to the mean of the elements nearest it. Every pixel is mapped to an entry, plainly or with
 * error diffusion, into a new pf8bit bitmap that replaces the source. The candidate lists used for
 * nearest-entry search belong to one palette and are emptied whenever it changes.
 */
#include "imaging/ImageColorQuantizer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/ImageColorQuantizerSteps.h"
#include "platform/Errors.h"
#include "platform/ParallelUtils.h"

namespace kestrune {
namespace quantizer_detail {
namespace {

constexpr int RefinementPasses = 5;

}  // namespace

// Fewer than ParallelItems items get one worker, which RunWorkers runs on the calling thread;
// otherwise one per ThreadCount().
int WorkerCount(size_t Items) { return Items < ParallelItems ? 1 : ThreadCount(); }

// Calls Work once with each index 0 .. Workers - 1; ParallelFor's range is inclusive at both ends,
// hence Workers - 1.
void RunWorkers(int Workers, const std::function<void(int Worker)>& Work) {
  if (Workers == 1) {
    Work(0);
    return;
  }
  ParallelFor(0, Workers - 1, [&](int32_t First, int32_t Last) {
    for (int32_t worker = First; worker <= Last; ++worker) Work(worker);
  });
}

// One averaging step: each element's pixel count and weighted channel sums (Cache holds Count
// times value) go to its nearest entry, and every entry that got any moves to their mean, e.g. Sum
// 300 over Count 4 gives 75, passed on as 75.5; an entry no element chose keeps its colour.
void RefinePaletteOnce(const TElementList& Elements, TPalette& Palette, TCellLists& CellLists,
                       TErrorList& Accumulators) {
  // Each worker sums its part of the elements on its own; the parts are then added in order.
  const int workers = WorkerCount(Elements.size());
  std::vector<TErrorList> parts(static_cast<size_t>(workers),
                                TErrorList(Accumulators.size(), TErrorElement{{0.0, 0.0, 0.0}, 0}));
  RunWorkers(workers, [&](int worker) {
    TErrorList& sums = parts[worker];
    const size_t end = PartStart(Elements.size(), workers, worker + 1);
    for (size_t i = PartStart(Elements.size(), workers, worker); i < end; ++i) {
      const THistogramElement& element = Elements[i];
      TErrorElement& accumulator = sums[FindNearestColor(Palette, CellLists, element.Color)];
      for (int channel = 0; channel < 3; ++channel) accumulator.Sum[channel] += element.Cache[channel];
      accumulator.Count += element.Count;
    }
  });
  // Adding the parts in worker order keeps the double totals the same whichever worker finishes
  // first.
  std::fill(Accumulators.begin(), Accumulators.end(), TErrorElement{{0.0, 0.0, 0.0}, 0});
  for (const TErrorList& sums : parts) {
    for (size_t j = 0; j < Accumulators.size(); ++j) {
      for (int channel = 0; channel < 3; ++channel) Accumulators[j].Sum[channel] += sums[j].Sum[channel];
      Accumulators[j].Count += sums[j].Count;
    }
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

// Accumulators is sized once and reset by each pass; each pass ends with the lists cleared, so
// mapping builds them from the final palette.
void RefinePalette(const TElementList& Elements, TPalette& Palette, TCellLists& CellLists, int Colors) {
  TErrorList accumulators(Colors);
  for (int pass = 0; pass < RefinementPasses; ++pass) RefinePaletteOnce(Elements, Palette, CellLists, accumulators);
}

// Copies each entry with its fourth byte set to 0, for the result bitmap.
TPalette CreatePaletteHandle(const TPalette& Palette) {
  TPalette handle(Palette.size());
  std::transform(Palette.begin(), Palette.end(), handle.begin(),
                 [](TByteQuad entry) { return TByteQuad{entry.B, entry.G, entry.R, 0}; });
  return handle;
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
    // TakeHistogram may return an earlier call's buffer; BuildHistogram only adds to counts, so it
    // must be all zero, which ClearHistogram (guided by the element list) restores before
    // KeepHistogram takes it back.
    std::unique_ptr<THistogram> histogram = TakeHistogram();
    BuildHistogram(rows, *histogram);
    elements = HistogramToElements(*histogram);
    ClearHistogram(*histogram, elements);
    KeepHistogram(std::move(histogram));
  }
  BoxesToPalette(SplitBoxes(elements, Colors), palette, Colors);
  ClearCellLists(cellLists);
  RefinePalette(elements, palette, cellLists, Colors);

  TNearestCache cache;
  // The source is replaced only after every pixel has been mapped.
  TBitmap result(Bitmap.Width(), Bitmap.Height(), pf8bit);
  result.SetPalette(CreatePaletteHandle(palette));
  if (Dither) {
    MapWithErrorDiffusion(rows, result, palette, cellLists, cache);
  } else {
    MapNearest(rows, result, palette, cellLists, cache);
  }
  Bitmap.TakeOver(result);
}

// Adds up the largest buffers the stages hold; 0 for an empty size. Example: 1000 x 1000 pf24bit
// caps the colour list at 1,000,000 elements and adds no conversion, while pf8bit of that size
// also counts RowBytesFor(1000, pf32bit) x 1000.
uint64_t QuantizerBytes(int32_t Width, int32_t Height, TPixelFormat Format) {
  using namespace quantizer_detail;
  if (Width <= 0 || Height <= 0) return 0;
  const auto width = static_cast<uint64_t>(Width);
  const auto height = static_cast<uint64_t>(Height);
  const uint64_t colours = std::min<uint64_t>(width * height, THistogram::CellCount);
  const uint64_t histogram = THistogram::CellCount * sizeof(uint32_t) + THistogram::WordCount * sizeof(uint64_t);
  const uint64_t cellLists = uint64_t{CellCount} * TCellLists::MaxBlocks * sizeof(TCandidateBlock);
  // A slab's cells sorted for their counting workers, in vectors that may double.
  const uint64_t slabs = 2 * (uint64_t{1} << 20) * sizeof(uint32_t);
  // The elements, and their positions in the boxes as a split copies them.
  const uint64_t elements = colours * (sizeof(THistogramElement) + 3 * sizeof(uint32_t));
  // Each worker's rows of source pixels and diffused errors.
  const uint64_t rows = width * (static_cast<uint64_t>(ThreadCount()) + 2) * 32;
  const uint64_t converted =
      Format == pf24bit || Format == pf32bit ? 0 : static_cast<uint64_t>(RowBytesFor(Width, pf32bit)) * height;
  const uint64_t result = static_cast<uint64_t>(RowBytesFor(Width, pf8bit)) * height;
  return histogram + cellLists + slabs + TNearestCache::Size * sizeof(uint16_t) + elements + rows + converted + result;
}

}  // namespace kestrune
