#pragma once

// The steps of the colour quantiser, shared by its sources and its tests; other units call
// only QuantizeColors.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/ReusedMemory.h"

namespace kestrune::quantizer_detail {

// Channel index 0 is blue, 1 green, 2 red everywhere in the quantiser.
inline constexpr int32_t ChannelWeights[3] = {107, 720, 195};

// Trunc of a value known to lie in 0 .. 255.99.
inline uint8_t TruncToByte(double Value) { return static_cast<uint8_t>(static_cast<int32_t>(Value)); }

inline int32_t ChannelValue(TByteQuad Color, int Channel) {
  return Channel == 0 ? Color.B : Channel == 1 ? Color.G : Color.R;
}

// Passes over fewer items than this run on the calling thread: starting the threads would
// cost more than the work.
inline constexpr size_t ParallelItems = size_t{1} << 14;

// How many workers a pass over Items items gets: 1 below ParallelItems, else ThreadCount.
int WorkerCount(size_t Items);
// Runs Work(0) .. Work(Workers - 1), each on its own chunk of ParallelFor; a single worker
// runs on the calling thread.
void RunWorkers(int Workers, const std::function<void(int Worker)>& Work);
// The first item of part Part when Items items are cut into Parts consecutive parts.
inline size_t PartStart(size_t Items, int Parts, int Part) {
  return Items * static_cast<size_t>(Part) / static_cast<size_t>(Parts);
}

// Where threads wait for values that other running threads are about to move on: a short
// spin, as the change is usually a moment away, then a sleep. A writer takes the lock and wakes
// the sleepers only when there are any.
class TWakeUp {
 public:
  template <class T, class F>
  void Await(const std::atomic<T>& Value, F Done) {
    constexpr int ShortSpin = 100;
    for (int spins = 0; spins < ShortSpin; ++spins) {
      if (Done(Value.load(std::memory_order_seq_cst))) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return Done(Value.load(std::memory_order_seq_cst)); });
    }
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }

  template <class T>
  void Store(std::atomic<T>& Value, T NewValue) {
    Value.store(NewValue, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
    // A sleeper that has checked the old value is asleep once the lock is free.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<int> sleepers_{0};
};

// The picture's rows as 32-bit pixels. A pf24bit picture is read as its pf32bit conversion
// would be (fourth byte 255), row by row, without converting the whole picture first. The row
// buffer belongs to the object: each thread reads through its own copy.
class TSourceRows {
 public:
  explicit TSourceRows(const TBitmap& Source) : source_(Source), expand_(Source.PixelFormat() == pf24bit) {
    if (expand_) buffer_.resize(static_cast<size_t>(Source.Width()));
  }
  int Width() const { return source_.Width(); }
  int Height() const { return source_.Height(); }
  const TByteQuad* Row(int y) {
    const uint8_t* row = source_.ScanLine(y);
    if (!expand_) return reinterpret_cast<const TByteQuad*>(row);
    for (size_t x = 0; x < buffer_.size(); ++x, row += 3) buffer_[x] = {row[0], row[1], row[2], 255};
    return buffer_.data();
  }

 private:
  const TBitmap& source_;
  bool expand_;
  std::vector<TByteQuad> buffer_;
};

// 256 x 256 x 256 pixel counts indexed by B * 65536 + G * 256 + R, and a mark per cell that
// has been counted. Every cell is zero again once its elements have been taken (ClearHistogram),
// so one histogram serves call after call.
class THistogram {
 public:
  static constexpr size_t CellCount = size_t{1} << 24;
  static constexpr size_t WordCount = CellCount / 64;

  THistogram() : counts_(CellCount * sizeof(uint32_t), true), marks_(WordCount * sizeof(uint64_t), true) {}
  uint32_t* Counts() { return reinterpret_cast<uint32_t*>(counts_.Data()); }
  const uint32_t* Counts() const { return reinterpret_cast<const uint32_t*>(counts_.Data()); }
  // Bit c % 64 of word c / 64 is set when cell c is not empty: the distinct colours, found
  // without a walk over all 2^24 cells.
  uint64_t* Marks() { return reinterpret_cast<uint64_t*>(marks_.Data()); }
  const uint64_t* Marks() const { return reinterpret_cast<const uint64_t*>(marks_.Data()); }

 private:
  TMemoryBlock counts_;
  TMemoryBlock marks_;
};

// The histogram kept from the last call, or a new one; a histogram goes back only once it is
// clear, and one at most is kept.
std::unique_ptr<THistogram> TakeHistogram();
void KeepHistogram(std::unique_ptr<THistogram> Histogram);

// One distinct colour of the picture; Cache holds Count times its blue, green and red value.
struct THistogramElement {
  TByteQuad Color;
  uint32_t Count;
  double Cache[3];
};
// One element per non-empty cell, in ascending order of cell. Every sum over the list is
// exact (integers below 2^53), so a sum may be cut into parts in any way.
using TElementList = std::vector<THistogramElement>;

struct TChannelStatistics {
  int32_t Min;
  int32_t Max;
  double Mean;
  double Variance;  // weighted by the channel's weight
};

struct TColorBox {
  TChannelStatistics Channel[3];
  double MaxVariance;
  // Positions in the element list of the colours inside the ranges, ascending. Measuring a
  // box walks these instead of the histogram cells: the same cells, without the empty ones.
  std::vector<uint32_t> Members;
};
// Ordered by MaxVariance, largest first.
using TBoxList = std::vector<TColorBox>;

void BuildHistogram(const TSourceRows& Rows, THistogram& Histogram);
TElementList HistogramToElements(const THistogram& Histogram);
// Empties the cells of Elements, which HistogramToElements gave for Histogram.
void ClearHistogram(THistogram& Histogram, const TElementList& Elements);

// The box of the whole colour cube over every element, measured.
TColorBox FirstBox(const TElementList& Elements);
// Keeps the members inside the box's ranges, shrinks the ranges and measures them.
void ComputeBoxStatistics(TColorBox& Box, const TElementList& Elements);
void InsertBoxSorted(TBoxList& Boxes, TColorBox Box);
// Splits the box of largest variance until there are Colors boxes or every box holds one colour.
TBoxList SplitBoxes(const TElementList& Elements, int Colors);
int SplitChannel(const TColorBox& Box);

int32_t ComparePaletteEntries(TByteQuad A, TByteQuad B);
void SortPalette(TPalette& Palette, int Colors);
// Fills Palette (already sized and black) from the boxes and sorts it.
void BoxesToPalette(const TBoxList& Boxes, TPalette& Palette, int Colors);

// A cell's candidate list is kept in blocks of eight, so that a search measures eight
// candidates at once; a partly used block repeats its last candidate, which can never be the
// first at the smallest distance. A candidate c is held as Square = sum of w * c^2 and
// Twice = 2 * w * c per channel: the distance to x is Square - sum of Twice * x plus the
// sum of w * x^2, which is the same for every candidate, so the order of distances and their
// ties are those of the full formula at half the multiplications.
inline constexpr int LaneCount = 8;
using TLanes = int32_t __attribute__((vector_size(4 * LaneCount)));

struct TCandidateBlock {
  TLanes Square;
  TLanes Twice[3];
  int32_t Index[LaneCount];
};

// The candidate lists of the 16 x 16 x 16 cells of the colour cube, each in ascending order of
// palette index, all kept in one pool. A list is empty until it is first needed; then one
// thread builds it while any other that needs it waits, and it stays until Clear.
inline constexpr int CellCount = 4096;

struct TCellList {
  const TCandidateBlock* Blocks;
  int Length;
  int BlockCount() const { return (Length + LaneCount - 1) / LaneCount; }
};

class TCellLists {
 public:
  static constexpr int MaxBlocks = 256 / LaneCount;

  TCellLists();
  // Empty (Length 0) until built.
  TCellList List(int Cell) const;
  int Length(int Cell) const { return List(Cell).Length; }
  const TCandidateBlock* Blocks(int Cell) const { return List(Cell).Blocks; }
  // True for the one caller that is to build the list; the others wait until it is built.
  bool ClaimOrAwait(int Cell);
  // Publishes the list of a claimed cell; Length is 1 .. 256.
  void Publish(int Cell, const TCandidateBlock* Blocks, int Length);
  // Only while no other thread uses the lists.
  void Clear();

 private:
  static constexpr uint32_t Building = ~uint32_t{0};
  static constexpr int LengthBits = 9;

  TCandidateBlock* Pool() const { return reinterpret_cast<TCandidateBlock*>(pool_.Data()); }

  // Per cell 0 (empty), Building, or the list's first block << LengthBits | its length.
  std::unique_ptr<std::atomic<uint32_t>[]> state_;
  std::atomic<uint32_t> used_{0};
  TWakeUp built_;
  // Room for every cell's longest list, written before it is read: pages of a fresh block
  // that no list reaches are never touched.
  TMemoryBlock pool_;
};

// 2^18 entries keyed by the low six bits of each channel. The nearest entry depends on blue,
// green and red alone, so an entry keeps only the rest of those (their top two bits), the
// palette index and a filled mark: 16 bits, and the whole table is 512 KiB. A pixel that
// differs only in its fourth byte is answered from the entry; its search would give the same.
// The key's bits are interleaved in memory, so that nearly equal colours share cache lines.
// Threads share the table: an entry is read and written whole, and whatever thread wrote it,
// it holds the one answer for its colour.
class TNearestCache {
 public:
  static constexpr size_t Size = size_t{1} << 18;

  TNearestCache() : block_(Size * sizeof(uint16_t), true) {}
  // The index held for Pixel's colour, or -1 when the entry is empty or holds another colour.
  int32_t Find(TByteQuad Pixel) const {
    const uint16_t entry = std::atomic_ref<uint16_t>(Table()[Key(Pixel)]).load(std::memory_order_relaxed);
    if ((entry >> 8) != (FilledMark | Tag(Pixel))) return -1;
    return entry & 255;
  }
  // Overwrites the entry of Pixel's key, whoever held it.
  void Store(TByteQuad Pixel, uint32_t Index) {
    std::atomic_ref<uint16_t>(Table()[Key(Pixel)])
        .store(static_cast<uint16_t>((FilledMark | Tag(Pixel)) << 8 | Index), std::memory_order_relaxed);
  }

 private:
  static constexpr uint32_t FilledMark = 0x80;

  // Bit i of a six-bit value moved to bit 3i.
  static constexpr std::array<uint32_t, 64> Spread = [] {
    std::array<uint32_t, 64> table{};
    for (uint32_t v = 0; v < 64; ++v) {
      for (int bit = 0; bit < 6; ++bit) table[v] |= ((v >> bit) & 1u) << (3 * bit);
    }
    return table;
  }();
  static uint32_t Key(TByteQuad Pixel) {
    return Spread[Pixel.B & 63] | Spread[Pixel.G & 63] << 1 | Spread[Pixel.R & 63] << 2;
  }
  // The top two bits of blue, green and red.
  static uint32_t Tag(TByteQuad Pixel) {
    return uint32_t(Pixel.B >> 6) | uint32_t(Pixel.G >> 6) << 2 | uint32_t(Pixel.R >> 6) << 4;
  }
  uint16_t* Table() const { return reinterpret_cast<uint16_t*>(block_.Data()); }

  TMemoryBlock block_;
};

int CellOf(TByteQuad Color);
void ClearCellLists(TCellLists& CellLists);
void BuildCellList(const TPalette& Palette, TCellLists& CellLists, int Cell);
uint32_t FindNearestColor(const TPalette& Palette, TCellLists& CellLists, TByteQuad Color);
// Inline: most pixels are answered by the cache.
inline uint32_t FindNearestColorCached(const TPalette& Palette, TCellLists& CellLists, TNearestCache& Cache,
                                       TByteQuad Pixel) {
  const int32_t cached = Cache.Find(Pixel);
  if (cached >= 0) return static_cast<uint32_t>(cached);
  const uint32_t index = FindNearestColor(Palette, CellLists, Pixel);
  Cache.Store(Pixel, index);
  return index;
}

struct TErrorElement {
  double Sum[3];
  uint32_t Count;
};

using TErrorList = std::vector<TErrorElement>;

// One k-means pass over the first Accumulators.size() entries; several threads share the
// elements when they are many.
void RefinePaletteOnce(const TElementList& Elements, TPalette& Palette, TCellLists& CellLists,
                       TErrorList& Accumulators);
void RefinePalette(const TElementList& Elements, TPalette& Palette, TCellLists& CellLists, int Colors);

TPalette CreatePaletteHandle(const TPalette& Palette);
// Result is pf8bit, of the source's size. Large pictures are mapped on several threads; on
// the calling thread the messages are pumped after every row.
void MapWithErrorDiffusion(const TSourceRows& Source, TBitmap& Result, const TPalette& Palette, TCellLists& CellLists,
                           TNearestCache& Cache);
void MapNearest(const TSourceRows& Source, TBitmap& Result, const TPalette& Palette, TCellLists& CellLists,
                TNearestCache& Cache);

}  // namespace kestrune::quantizer_detail
