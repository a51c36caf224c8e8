#include "imaging/ImageStretcherKernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/ReusedMemory.h"

namespace kestrune {
namespace {

// One value per row, as many rows as one 256-bit register holds. Every lane operation is the
// scalar operation, so the wider instruction sets give the same bits as the plain one.
typedef double TDoubleLanes __attribute__((vector_size(32)));
typedef int32_t TIntLanes __attribute__((vector_size(32)));
typedef int32_t TIndexLanes __attribute__((vector_size(16)));  // one per double lane
constexpr int32_t DoubleLanes = 4;
constexpr int32_t IntLanes = 8;
static_assert(GroupRows % DoubleLanes == 0 && GroupRows % IntLanes == 0);

// Everything that handles vectors is inlined into the functions compiled for one instruction
// set: a call between code of two instruction sets would pass vectors differently.
#define KESTRUNE_INLINE __attribute__((always_inline))

// Columns are taken in blocks so that the source span a block needs stays in cache. A column
// whose own span is wider than SpanPixels reads the source rows directly instead, so that the
// scratch memory stays small whatever the reduction.
constexpr int32_t BlockColumns = 256;
constexpr int32_t SpanPixels = 1 << 14;

// Scratch memory of one thread, aligned for the widest vectors of any instruction set (the
// alignment a vector type gets differs between them, so the allocator's cannot be trusted).
class TSpanBuffer {
 public:
  ~TSpanBuffer() { std::free(memory_); }
  template <typename TLanes>
  TLanes* Get(size_t count) {
    const size_t bytes = (count * sizeof(TLanes) + Alignment - 1) / Alignment * Alignment;
    if (bytes > bytes_) {
      std::free(memory_);
      bytes_ = 0;
      memory_ = std::aligned_alloc(Alignment, bytes);
      if (memory_ == nullptr) ThrowOutOfMemory(bytes);
      bytes_ = bytes;
    }
    return static_cast<TLanes*>(memory_);
  }

 private:
  static constexpr size_t Alignment = 64;
  void* memory_ = nullptr;
  size_t bytes_ = 0;
};

thread_local TSpanBuffer SpanBuffer;

constexpr int32_t FixedHalf = 1 << 20;
constexpr int32_t FixedMax = 255 << 21;

template <typename TLanes, typename TLoad, size_t... Lane>
KESTRUNE_INLINE inline void LoadLanes(TLanes& lanes, const uint8_t* const* src, size_t k, TLoad load,
                                             std::index_sequence<Lane...>) {
  lanes = TLanes{load(src[Lane][k])...};
}

typedef uint8_t TBytes __attribute__((vector_size(16)));
typedef uint8_t TLaneBytes __attribute__((vector_size(8)));

// Stored values of eight rows as lanes, sixteen values at a time: the 8 x 16 bytes are
// transposed in registers. Returns how many values it filled; the rest are left to the
// caller, as a whole sixteen would read past the span.
KESTRUNE_INLINE inline size_t LoadBytesTransposed(const uint8_t* const* src, size_t values, TIntLanes* span) {
  static_assert(GroupRows == 8);
  size_t k = 0;
  for (; k + 16 <= values; k += 16) {
    TBytes rows[8];
    for (int32_t r = 0; r < 8; ++r) std::memcpy(&rows[r], src[r] + k, 16);
    // Bytes of two rows interleaved, then pairs of them, then fours: eight rows per value.
    TBytes pairs[8], fours[8], eights[8];
    for (int32_t r = 0; r < 4; ++r) {
      pairs[2 * r] = __builtin_shuffle(rows[2 * r], rows[2 * r + 1],
                                       TBytes{0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23});
      pairs[2 * r + 1] = __builtin_shuffle(rows[2 * r], rows[2 * r + 1],
                                           TBytes{8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31});
    }
    for (int32_t q = 0; q < 2; ++q) {
      for (int32_t h = 0; h < 2; ++h) {
        const TBytes& a = pairs[4 * q + h];
        const TBytes& b = pairs[4 * q + 2 + h];
        fours[4 * q + 2 * h] =
            __builtin_shuffle(a, b, TBytes{0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23});
        fours[4 * q + 2 * h + 1] =
            __builtin_shuffle(a, b, TBytes{8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31});
      }
    }
    for (int32_t i = 0; i < 4; ++i) {
      eights[2 * i] = __builtin_shuffle(fours[i], fours[4 + i],
                                        TBytes{0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23});
      eights[2 * i + 1] = __builtin_shuffle(fours[i], fours[4 + i],
                                            TBytes{8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31});
    }
    // eights[j] holds values 2j and 2j + 1, eight rows each.
    uint8_t lanes[16][8];
    for (int32_t j = 0; j < 8; ++j) std::memcpy(lanes[2 * j], &eights[j], 16);
    for (int32_t v = 0; v < 16; ++v) {
      TLaneBytes bytes;
      std::memcpy(&bytes, lanes[v], 8);
      span[k + v] = __builtin_convertvector(bytes, TIntLanes);
    }
  }
  return k;
}

// The source pixels of a block of columns: Lowest..Highest.
struct TBlock {
  int32_t Last;
  int32_t Lowest;
  int32_t Highest;
};

// The longest block from column First on, at most to Last, whose span stays within
// SpanPixels; a single column when even its own span is wider.
template <typename TWeight>
TBlock NextBlock(const TTapTable<TWeight>& taps, int32_t first, int32_t last) {
  const size_t i = size_t(first - taps.Column0);
  TBlock block{first, taps.Lowest[i], taps.Highest[i]};
  const int32_t end = std::min(last, first + BlockColumns - 1);
  for (int32_t x = first + 1; x <= end; ++x) {
    const size_t column = size_t(x - taps.Column0);
    const int32_t lowest = std::min(block.Lowest, taps.Lowest[column]);
    const int32_t highest = std::max(block.Highest, taps.Highest[column]);
    if (highest - lowest >= SpanPixels) break;
    block = {x, lowest, highest};
  }
  return block;
}

// Adds the taps of column x to the sums b, g, r (Parts vectors each): Pixel(index) gives the
// 3 x Parts vectors of a source pixel, channel by channel; the taps are added in their order.
// Several vectors per channel keep several additions in flight.
template <typename TLanes, int32_t Parts, typename TWeight, typename TPixel>
KESTRUNE_INLINE inline void AddTaps(const TTapTable<TWeight>& taps, int32_t x, TPixel pixelOf, TLanes* b, TLanes* g,
                                    TLanes* r) {
  const size_t column = size_t(x - taps.Column0);
  for (int32_t t = taps.First[column]; t < taps.First[column + 1]; ++t) {
    const TWeight w = taps.Weight[t];
    const TLanes* pixel = pixelOf(taps.IndexOf(column, t));
#pragma GCC unroll 8
    for (int32_t p = 0; p < Parts; ++p) {
      b[p] = b[p] + pixel[p] * w;
      g[p] = g[p] + pixel[Parts + p] * w;
      r[p] = r[p] + pixel[2 * Parts + p] * w;
    }
  }
}

// Column x of a row group from its sums b, g, r; Store makes the stored values of a vector
// of sums.
template <typename TLanes, int32_t Lanes, typename TStored, typename TStore>
KESTRUNE_INLINE inline void StoreColumn(const TRowGroup& group, int32_t x, const TLanes* b, const TLanes* g,
                                        const TLanes* r, TStore store) {
  constexpr int32_t Parts = GroupRows / Lanes;
#pragma GCC unroll 8
  for (int32_t p = 0; p < Parts; ++p) {
    TStored storedB, storedG, storedR;
    store(b[p], storedB);
    store(g[p], storedG);
    store(r[p], storedR);
    for (int32_t lane = 0; lane < Lanes && p * Lanes + lane < group.Rows; ++lane) {
      uint8_t* dst = group.Dst[p * Lanes + lane] + size_t(x) * 3;
      dst[0] = static_cast<uint8_t>(storedB[lane]);
      dst[1] = static_cast<uint8_t>(storedG[lane]);
      dst[2] = static_cast<uint8_t>(storedR[lane]);
    }
  }
}

// Column x of a row group from sums of 0; Store makes the stored values of a vector of sums.
template <typename TLanes, int32_t Lanes, typename TStored, typename TWeight, typename TPixel, typename TStore>
KESTRUNE_INLINE inline void SumColumn(const TRowGroup& group, const TTapTable<TWeight>& taps, int32_t x,
                                      TPixel pixelOf, TStore store) {
  constexpr int32_t Parts = GroupRows / Lanes;
  TLanes b[Parts] = {}, g[Parts] = {}, r[Parts] = {};
  AddTaps<TLanes, Parts>(taps, x, pixelOf, b, g, r);
  StoreColumn<TLanes, Lanes, TStored>(group, x, b, g, r, store);
}

// The source rows of a group, lanes past its last row repeating a row that exists; they
// are never written back.
inline void GroupSourceRows(const TRowGroup& group, const uint8_t** rows) {
  for (int32_t r = 0; r < GroupRows; ++r) rows[r] = group.Src[r < group.Rows ? r : 0];
}

// A source pixel's 3 x Parts vectors, read from the rows themselves.
template <typename TLanes, int32_t Lanes, typename TLoad>
KESTRUNE_INLINE inline const TLanes* PixelInPlace(const uint8_t* const* rows, int32_t index, TLoad load,
                                                  TLanes* pixel) {
  constexpr int32_t Parts = GroupRows / Lanes;
  for (int32_t c = 0; c < 3; ++c) {
#pragma GCC unroll 8
    for (int32_t p = 0; p < Parts; ++p) {
      LoadLanes(pixel[c * Parts + p], rows + p * Lanes, size_t(index) * 3 + c, load, std::make_index_sequence<Lanes>());
    }
  }
  return pixel;
}

// The taps of column Taps.Column0 added to the sums a row group carries from the taps before.
template <typename TLanes, int32_t Lanes, typename TWeight, typename TLoad>
KESTRUNE_INLINE inline void AddToCarry(const TRowGroup& group, const TTapTable<TWeight>& taps, TCarry<TWeight>& carry,
                                       TLoad load) {
  constexpr int32_t Parts = GroupRows / Lanes;
  if (group.Rows == 1) {
    // A single row as one lane would sum it, without the lanes that only repeat it.
    const uint8_t* row = group.Src[0];
    TWeight b = carry.B[0], g = carry.G[0], r = carry.R[0];
    for (int32_t t = taps.First[0]; t < taps.First[1]; ++t) {
      const TWeight w = taps.Weight[t];
      const uint8_t* pixel = row + size_t(taps.IndexOf(0, t)) * 3;
      b = b + load(pixel[0]) * w;
      g = g + load(pixel[1]) * w;
      r = r + load(pixel[2]) * w;
    }
    carry.B[0] = b;
    carry.G[0] = g;
    carry.R[0] = r;
    return;
  }
  const uint8_t* rows[GroupRows];
  GroupSourceRows(group, rows);
  TLanes b[Parts], g[Parts], r[Parts];
  std::memcpy(b, carry.B, sizeof b);
  std::memcpy(g, carry.G, sizeof g);
  std::memcpy(r, carry.R, sizeof r);
  TLanes pixel[3 * Parts];
  AddTaps<TLanes, Parts>(taps, taps.Column0, [&](int32_t index) KESTRUNE_INLINE {
    return PixelInPlace<TLanes, Lanes>(rows, index, load, pixel);
  }, b, g, r);
  std::memcpy(carry.B, b, sizeof b);
  std::memcpy(carry.G, g, sizeof g);
  std::memcpy(carry.R, r, sizeof r);
}

// A row group through columns First..Last, one lane per row (Parts vectors of Lanes rows
// make up the group); Load turns a stored value into a lane value. The source span of each
// block is loaded into lanes once; a column too wide for that loads each tap's pixel itself.
template <typename TLanes, int32_t Lanes, typename TStored, typename TWeight, typename TLoad, typename TStore>
KESTRUNE_INLINE inline void SumGroup(const TRowGroup& group, const TTapTable<TWeight>& taps, int32_t first, int32_t last,
                            TLoad load, TStore store) {
  constexpr int32_t Parts = GroupRows / Lanes;
  const uint8_t* rows[GroupRows];
  GroupSourceRows(group, rows);
  for (int32_t x = first; x <= last;) {
    const TBlock block = NextBlock(taps, x, last);
    if (block.Highest - block.Lowest >= SpanPixels) {
      TLanes pixel[3 * Parts];
      SumColumn<TLanes, Lanes, TStored>(group, taps, x, [&](int32_t index) KESTRUNE_INLINE {
        return PixelInPlace<TLanes, Lanes>(rows, index, load, pixel);
      }, store);
      ++x;
      continue;
    }
    const size_t values = size_t(block.Highest - block.Lowest + 1) * 3;
    TLanes* span = SpanBuffer.Get<TLanes>(values * Parts);
    const uint8_t* src[GroupRows];
    for (int32_t r = 0; r < GroupRows; ++r) src[r] = rows[r] + size_t(block.Lowest) * 3;
    for (int32_t r = 0; r < GroupRows; ++r) {
      if (group.Next[r] == nullptr) continue;
      const uint8_t* next = group.Next[r] + size_t(block.Lowest) * 3;
      for (size_t line = 0; line < values; line += 64) __builtin_prefetch(next + line);
    }
    size_t k = 0;
    if constexpr (std::is_same_v<TLanes, TIntLanes>) k = LoadBytesTransposed(src, values, span);
    for (; k < values; ++k) {
#pragma GCC unroll 8
      for (int32_t p = 0; p < Parts; ++p) {
        LoadLanes(span[k * Parts + p], src + p * Lanes, k, load, std::make_index_sequence<Lanes>());
      }
    }
    for (; x <= block.Last; ++x) {
      SumColumn<TLanes, Lanes, TStored>(group, taps, x, [&](int32_t index) KESTRUNE_INLINE {
        return static_cast<const TLanes*>(&span[size_t(index - block.Lowest) * 3 * Parts]);
      }, store);
    }
  }
}

// The index into GammaCorrectLUT of each lane, limited to the table.
KESTRUNE_INLINE inline TIndexLanes TableIndex(const TDoubleLanes& scaled) {
  const TIndexLanes index = __builtin_convertvector(scaled * 4095 + 0.5, TIndexLanes);
  const TIndexLanes zero{}, top = zero + 4095;
  const TIndexLanes low = index < zero ? zero : index;
  return low > top ? top : low;
}

// Stored value to lane value and lane sums to stored values, in linear light.
struct TLinearLightLanes {
  const TLinearizeLUT& Linearize;
  const TGammaCorrectLUT& GammaCorrect;

  KESTRUNE_INLINE double operator()(uint8_t value) const { return Linearize[value]; }
  KESTRUNE_INLINE void operator()(const TDoubleLanes& acc, TIndexLanes& stored) const {
    const TIndexLanes index = TableIndex(acc);
    for (int32_t lane = 0; lane < DoubleLanes; ++lane) stored[lane] = GammaCorrect[index[lane]];
  }
};

// The same for stored values with 21-bit weights.
struct TStoredValueLanes {
  KESTRUNE_INLINE int32_t operator()(uint8_t value) const { return value; }
  KESTRUNE_INLINE void operator()(const TIntLanes& acc, TIntLanes& stored) const {
    const TIntLanes zero{}, top = zero + FixedMax;
    const TIntLanes v = acc + FixedHalf;
    const TIntLanes low = v < zero ? zero : v;
    stored = (low > top ? top : low) >> 21;
  }
};

// Lane sums of a carry to stored values.
template <typename TLanes, int32_t Lanes, typename TStored, typename TWeight, typename TStore>
KESTRUNE_INLINE inline void StoreCarry(const TRowGroup& group, int32_t x, const TCarry<TWeight>& carry, TStore store) {
  constexpr int32_t Parts = GroupRows / Lanes;
  TLanes b[Parts], g[Parts], r[Parts];
  std::memcpy(b, carry.B, sizeof b);
  std::memcpy(g, carry.G, sizeof g);
  std::memcpy(r, carry.R, sizeof r);
  StoreColumn<TLanes, Lanes, TStored>(group, x, b, g, r, store);
}

KESTRUNE_INLINE inline void LinearLight(const TRowGroup& group, const TTapTable<double>& taps, int32_t first,
                                        int32_t last, const TLinearLightSums& sums) {
  const TLinearLightLanes lanes{*sums.Linearize, *sums.GammaCorrect};
  SumGroup<TDoubleLanes, DoubleLanes, TIndexLanes>(group, taps, first, last, lanes, lanes);
}

KESTRUNE_INLINE inline void StoredValues(const TRowGroup& group, const TTapTable<int32_t>& taps, int32_t first,
                                         int32_t last) {
  SumGroup<TIntLanes, IntLanes, TIntLanes>(group, taps, first, last, TStoredValueLanes(), TStoredValueLanes());
}

[[gnu::target("avx2")]] void LinearLightAvx2(const TRowGroup& group, const TTapTable<double>& taps, int32_t first,
                                             int32_t last, const TLinearLightSums& sums) {
  LinearLight(group, taps, first, last, sums);
}

[[gnu::target("avx2")]] void StoredValuesAvx2(const TRowGroup& group, const TTapTable<int32_t>& taps, int32_t first,
                                              int32_t last) {
  StoredValues(group, taps, first, last);
}

KESTRUNE_INLINE inline void CarryLinearLight(const TRowGroup& group, const TTapTable<double>& taps,
                                             TCarry<double>& carry, const TLinearLightSums& sums) {
  AddToCarry<TDoubleLanes, DoubleLanes>(group, taps, carry, TLinearLightLanes{*sums.Linearize, *sums.GammaCorrect});
}

KESTRUNE_INLINE inline void CarryStoredValues(const TRowGroup& group, const TTapTable<int32_t>& taps,
                                              TCarry<int32_t>& carry) {
  AddToCarry<TIntLanes, IntLanes>(group, taps, carry, TStoredValueLanes());
}

[[gnu::target("avx2")]] void CarryLinearLightAvx2(const TRowGroup& group, const TTapTable<double>& taps,
                                                  TCarry<double>& carry, const TLinearLightSums& sums) {
  CarryLinearLight(group, taps, carry, sums);
}

[[gnu::target("avx2")]] void CarryStoredValuesAvx2(const TRowGroup& group, const TTapTable<int32_t>& taps,
                                                   TCarry<int32_t>& carry) {
  CarryStoredValues(group, taps, carry);
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

void SumLinearLight(const TRowGroup& Group, const TTapTable<double>& Taps, int32_t First, int32_t Last,
                    const TLinearLightSums& Sums) {
  if (HasAvx2()) {
    LinearLightAvx2(Group, Taps, First, Last, Sums);
  } else {
    LinearLight(Group, Taps, First, Last, Sums);
  }
}

void SumStoredValues(const TRowGroup& Group, const TTapTable<int32_t>& Taps, int32_t First, int32_t Last) {
  if (HasAvx2()) {
    StoredValuesAvx2(Group, Taps, First, Last);
  } else {
    StoredValues(Group, Taps, First, Last);
  }
}

void AddLinearLight(const TRowGroup& Group, const TTapTable<double>& Taps, TCarry<double>& Carry,
                    const TLinearLightSums& Sums) {
  if (HasAvx2()) {
    CarryLinearLightAvx2(Group, Taps, Carry, Sums);
  } else {
    CarryLinearLight(Group, Taps, Carry, Sums);
  }
}

void AddStoredValues(const TRowGroup& Group, const TTapTable<int32_t>& Taps, TCarry<int32_t>& Carry) {
  if (HasAvx2()) {
    CarryStoredValuesAvx2(Group, Taps, Carry);
  } else {
    CarryStoredValues(Group, Taps, Carry);
  }
}

void StoreLinearLight(const TRowGroup& Group, int32_t X, const TCarry<double>& Carry, const TLinearLightSums& Sums) {
  StoreCarry<TDoubleLanes, DoubleLanes, TIndexLanes>(Group, X, Carry,
                                                     TLinearLightLanes{*Sums.Linearize, *Sums.GammaCorrect});
}

void StoreStoredValues(const TRowGroup& Group, int32_t X, const TCarry<int32_t>& Carry) {
  StoreCarry<TIntLanes, IntLanes, TIntLanes>(Group, X, Carry, TStoredValueLanes());
}

}  // namespace kestrune
