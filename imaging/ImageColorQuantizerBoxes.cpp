// Histogram, the division of the colour cube into boxes and the initial palette.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imaging/ImageColorQuantizerSteps.h"
#include "platform/MessagePump.h"

namespace kestrune::quantizer_detail {
namespace {

using TProjections = uint64_t[3][256];

// Fills three per-channel histograms of the box's members, each colour weighted by its pixel
// count: Bins[0] by blue, Bins[1] by green, Bins[2] by red.
void Project(const TColorBox& Box, const TElementList& Elements, TProjections& Bins) {
  std::memset(Bins, 0, sizeof(TProjections));
  for (const uint32_t member : Box.Members) {
    const THistogramElement& element = Elements[member];
    Bins[0][element.Color.B] += element.Count;
    Bins[1][element.Color.G] += element.Count;
    Bins[2][element.Color.R] += element.Count;
  }
}

// Bounds are inclusive: a colour on Min or Max is inside.
bool Inside(const TColorBox& Box, TByteQuad Color) {
  for (int channel = 0; channel < 3; ++channel) {
    const int32_t value = ChannelValue(Color, channel);
    if (value < Box.Channel[channel].Min || value > Box.Channel[channel].Max) return false;
  }
  return true;
}

// Both halves of a split start with the parent's members; this is where they are divided. A member
// on a plane both halves keep stays in both.
void KeepMembersInside(TColorBox& Box, const TElementList& Elements) {
  std::erase_if(Box.Members, [&](uint32_t member) { return !Inside(Box, Elements[member].Color); });
}

// Raises Min and lowers Max to the outermost non-empty planes; an empty channel keeps its range.
void ShrinkBox(TColorBox& Box, const TProjections& Bins) {
  for (int channel = 0; channel < 3; ++channel) {
    TChannelStatistics& range = Box.Channel[channel];
    int32_t low = range.Min;
    while (low <= range.Max && Bins[channel][low] == 0) ++low;
    if (low > range.Max) continue;
    // This scan needs no lower bound: it stops at low at the latest, whose bin is non-empty.
    int32_t high = range.Max;
    while (Bins[channel][high] == 0) --high;
    range.Min = low;
    range.Max = high;
  }
}

// Weighted mean over Min .. Max, and Weight times the total (not the average) of squared
// deviations, so boxes with more pixels weigh more. Example: one pixel at 10 and three at 20 give
// n 4, s 70, mean 17.5, and sum 7.5² + 3 x 2.5² = 75.
void MeasureChannel(TChannelStatistics& Range, const uint64_t* Bins, int32_t Weight) {
  int64_t n = 0;
  int64_t s = 0;
  for (int32_t value = Range.Min; value <= Range.Max; ++value) {
    n += static_cast<int64_t>(Bins[value]);
    s += value * static_cast<int64_t>(Bins[value]);
  }
  // s is 0 only when there are no pixels or all lie at value 0; both give mean 0 without dividing
  // by a zero n.
  Range.Mean = s != 0 ? static_cast<double>(s) / static_cast<double>(n) : 0.0;
  double sum = 0.0;
  for (int32_t value = Range.Min; value <= Range.Max; ++value) {
    const double deviation = value - Range.Mean;
    sum += deviation * deviation * static_cast<double>(Bins[value]);
  }
  Range.Variance = Weight * sum;
}

// Packs blue into bits 16..23, green into 8..15 and red into 0..7: B 1, G 2, R 3 gives 0x010203.
uint32_t CellOfPixel(TByteQuad Pixel) { return uint32_t{Pixel.B} << 16 | uint32_t{Pixel.G} << 8 | Pixel.R; }

// The first pixel of a cell sets its bit in word Cell >> 6, so later steps visit only occupied
// cells; the counts must start at zero.
void CountCell(uint32_t Cell, uint32_t* Counts, uint64_t* Marks) {
  if (Counts[Cell]++ == 0) Marks[Cell >> 6] |= uint64_t{1} << (Cell & 63);
}

// Several workers count without sharing a cache line: the cells fall into groups of 1024
// (whole words of marks), each group to one worker, and the pixels go in slabs of rows. In
// each slab a worker first sorts the cells of its rows by owner, then each owner counts what
// every worker sorted for it.
constexpr int GroupShift = 10;
constexpr size_t SlabPixels = size_t{1} << 20;

// Group g of 1024 cells belongs to worker g % Workers. A group spans 16 whole mark words, so no
// two workers write the same count or mark word. The buckets are reused slab after slab, and the
// counting call reads them only after the sorting call has returned.
void CountSpread(const TSourceRows& Rows, int Workers, THistogram& Histogram) {
  std::vector<uint16_t> owner(THistogram::CellCount >> GroupShift);
  for (size_t group = 0; group < owner.size(); ++group) owner[group] = static_cast<uint16_t>(group % Workers);
  // Bucket from * Workers + to: the cells that worker from sorted for worker to.
  std::vector<std::vector<uint32_t>> buckets(static_cast<size_t>(Workers) * Workers);
  // At least one row per slab; a width of 4096 gives 2^20 / 4096 = 256 rows.
  const int slabRows = static_cast<int>(std::max<size_t>(1, SlabPixels / static_cast<size_t>(Rows.Width())));
  for (int slab = 0; slab < Rows.Height(); slab += slabRows) {
    const auto rows = static_cast<size_t>(std::min(slabRows, Rows.Height() - slab));
    RunWorkers(Workers, [&](int worker) {
      TSourceRows source = Rows;
      std::vector<uint32_t>* sorted = buckets.data() + static_cast<size_t>(worker) * Workers;
      for (int to = 0; to < Workers; ++to) sorted[to].clear();
      // PartStart cuts the slab's rows into one contiguous part per worker.
      const auto end = slab + static_cast<int>(PartStart(rows, Workers, worker + 1));
      for (int y = slab + static_cast<int>(PartStart(rows, Workers, worker)); y < end; ++y) {
        const TByteQuad* row = source.Row(y);
        for (int x = 0; x < source.Width(); ++x) {
          const uint32_t cell = CellOfPixel(row[x]);
          sorted[owner[cell >> GroupShift]].push_back(cell);
        }
      }
    });
    RunWorkers(Workers, [&](int worker) {
      for (int from = 0; from < Workers; ++from) {
        for (const uint32_t cell : buckets[static_cast<size_t>(from) * Workers + worker]) {
          CountCell(cell, Histogram.Counts(), Histogram.Marks());
        }
      }
    });
  }
}

// Occupied cells in words FirstWord .. EndWord - 1.
size_t CountMarks(const uint64_t* Marks, size_t FirstWord, size_t EndWord) {
  size_t count = 0;
  for (size_t word = FirstWord; word < EndWord; ++word) count += static_cast<size_t>(std::popcount(Marks[word]));
  return count;
}

}  // namespace

// Adds every pixel to Histogram, which must be all zero on entry.
void BuildHistogram(const TSourceRows& Rows, THistogram& Histogram) {
  const int workers = WorkerCount(static_cast<size_t>(Rows.Width()) * static_cast<size_t>(Rows.Height()));
  if (workers > 1) {
    CountSpread(Rows, workers, Histogram);
    return;
  }
  TSourceRows source = Rows;
  for (int y = 0; y < source.Height(); ++y) {
    const TByteQuad* row = source.Row(y);
    for (int x = 0; x < source.Width(); ++x) CountCell(CellOfPixel(row[x]), Histogram.Counts(), Histogram.Marks());
  }
}

// The element count is the total of set marks. With two workers, if the first half of the words
// holds 5 marks, the second worker starts writing at index 5.
TElementList HistogramToElements(const THistogram& Histogram) {
  const uint64_t* marks = Histogram.Marks();
  TElementList elements(CountMarks(marks, 0, THistogram::WordCount));
  // Each worker takes a range of words and writes its elements where the marks before its
  // range end: the list comes out in ascending order of cell, however it is cut.
  const int workers = WorkerCount(elements.size());
  std::vector<size_t> firstElement(static_cast<size_t>(workers) + 1, 0);
  for (int worker = 0; worker < workers; ++worker) {
    const size_t first = PartStart(THistogram::WordCount, workers, worker);
    const size_t end = PartStart(THistogram::WordCount, workers, worker + 1);
    firstElement[worker + 1] = firstElement[worker] + CountMarks(marks, first, end);
  }
  const uint32_t* counts = Histogram.Counts();
  RunWorkers(workers, [&](int worker) {
    THistogramElement* element = elements.data() + firstElement[worker];
    const size_t end = PartStart(THistogram::WordCount, workers, worker + 1);
    for (size_t word = PartStart(THistogram::WordCount, workers, worker); word < end; ++word) {
      for (uint64_t bits = marks[word]; bits != 0; bits &= bits - 1) {
        // The lowest set bit gives the cell; bits &= bits - 1 then clears it.
        const auto cell = static_cast<uint32_t>(word * 64 + static_cast<size_t>(std::countr_zero(bits)));
        const uint32_t count = counts[cell];
        const TByteQuad color{static_cast<uint8_t>(cell >> 16), static_cast<uint8_t>(cell >> 8),
                              static_cast<uint8_t>(cell), 0};
        // Count x value is below 2^36: exact in a double.
        *element++ = {color, count,
                      {static_cast<double>(count) * color.B, static_cast<double>(count) * color.G,
                       static_cast<double>(count) * color.R}};
      }
    }
  });
  return elements;
}

// Zeroes all marks, but only the counts of cells in Elements, which must come from this histogram;
// afterwards the whole histogram is zero again, at a cost that grows with the number of distinct
// colours.
void ClearHistogram(THistogram& Histogram, const TElementList& Elements) {
  std::memset(Histogram.Marks(), 0, THistogram::WordCount * sizeof(uint64_t));
  uint32_t* counts = Histogram.Counts();
  const int workers = WorkerCount(Elements.size());
  RunWorkers(workers, [&](int worker) {
    const size_t end = PartStart(Elements.size(), workers, worker + 1);
    for (size_t i = PartStart(Elements.size(), workers, worker); i < end; ++i) {
      const TByteQuad color = Elements[i].Color;
      counts[CellOfPixel(color)] = 0;
    }
  });
}

// Starts from the full cube with every element; ComputeBoxStatistics then shrinks the ranges to
// the occupied planes.
TColorBox FirstBox(const TElementList& Elements) {
  TColorBox box{};
  for (TChannelStatistics& range : box.Channel) {
    range.Min = 0;
    range.Max = 255;
  }
  box.Members.resize(Elements.size());
  for (uint32_t i = 0; i < box.Members.size(); ++i) box.Members[i] = i;
  ComputeBoxStatistics(box, Elements);
  return box;
}

// The order matters: members are filtered before projecting so only they are counted, and ranges
// shrink before measuring so mean and variance cover only occupied planes.
void ComputeBoxStatistics(TColorBox& Box, const TElementList& Elements) {
  KeepMembersInside(Box, Elements);
  TProjections bins;
  Project(Box, Elements, bins);
  ShrinkBox(Box, bins);
  Box.MaxVariance = 0.0;
  for (int channel = 0; channel < 3; ++channel) {
    MeasureChannel(Box.Channel[channel], bins[channel], ChannelWeights[channel]);
    Box.MaxVariance = std::max(Box.MaxVariance, Box.Channel[channel].Variance);
  }
}

// Keeps the list in descending MaxVariance; a new box goes after existing boxes of equal variance.
void InsertBoxSorted(TBoxList& Boxes, TColorBox Box) {
  const auto before = std::find_if(Boxes.begin(), Boxes.end(),
                                   [&](const TColorBox& other) { return other.MaxVariance < Box.MaxVariance; });
  Boxes.insert(before, std::move(Box));
}

// On equal variance the lower channel index wins.
int SplitChannel(const TColorBox& Box) {
  int best = 0;
  for (int channel = 1; channel < 3; ++channel) {
    if (Box.Channel[channel].Variance > Box.Channel[best].Variance) best = channel;
  }
  return best;
}

// Splits the front box, which has the largest variance, at its mean on its widest channel until
// there are Colors boxes. If the front box has zero variance, every box does, so the loop stops
// with fewer boxes. A mean of 17.5 gives lower Max 17 and upper Min 18.
TBoxList SplitBoxes(const TElementList& Elements, int Colors) {
  TBoxList boxes;
  boxes.push_back(FirstBox(Elements));
  while (static_cast<int>(boxes.size()) < Colors) {
    if (boxes.front().MaxVariance == 0.0) break;
    TColorBox upper = std::move(boxes.front());
    boxes.erase(boxes.begin());
    const int channel = SplitChannel(upper);
    const double mean = upper.Channel[channel].Mean;
    // A whole-number mean leaves its plane in both halves.
    TColorBox lower = upper;
    lower.Channel[channel].Max = static_cast<int32_t>(std::floor(mean));
    ComputeBoxStatistics(lower, Elements);
    InsertBoxSorted(boxes, std::move(lower));
    upper.Channel[channel].Min = static_cast<int32_t>(std::ceil(mean));
    ComputeBoxStatistics(upper, Elements);
    InsertBoxSorted(boxes, std::move(upper));
    // Messages are pumped once per split.
    ProcessMessages();
  }
  return boxes;
}

// Packs red as the most significant byte, unlike CellOfPixel: B 1 alone packs to 1, R 1 alone to
// 65536. Values stay below 2^24, so the difference cannot overflow.
int32_t ComparePaletteEntries(TByteQuad A, TByteQuad B) {
  const auto packed = [](TByteQuad c) { return int32_t{c.B} + 256 * int32_t{c.G} + 65536 * int32_t{c.R}; };
  return packed(A) - packed(B);
}

// Entries of equal packed value are identical (the fourth byte is always 0), so the order
// the sort leaves them in cannot show.
void SortPalette(TPalette& Palette, int Colors) {
  std::sort(Palette.begin(), Palette.begin() + Colors,
            [](TByteQuad a, TByteQuad b) { return ComparePaletteEntries(a, b) < 0; });
}

// Writes one entry per box, each channel from the box mean; entries past the box count keep their
// earlier value and are sorted with the rest, so an entry's index no longer matches its box.
void BoxesToPalette(const TBoxList& Boxes, TPalette& Palette, int Colors) {
  for (size_t k = 0; k < Boxes.size(); ++k) {
    const auto level = [&](int channel) { return TruncToByte(Boxes[k].Channel[channel].Mean + 0.5); };
    Palette[k] = {level(0), level(1), level(2), 0};
  }
  SortPalette(Palette, Colors);
}

}  // namespace kestrune::quantizer_detail
