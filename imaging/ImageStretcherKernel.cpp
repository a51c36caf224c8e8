#include "imaging/ImageStretcherKernel.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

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
#define Inline __attribute__((always_inline))

// Columns are taken in blocks so that the source span a block needs stays in cache.
constexpr int32_t BlockColumns = 64;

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
      memory_ = std::aligned_alloc(Alignment, bytes);
      if (memory_ == nullptr) throw std::bad_alloc();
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
Inline inline void LoadLanes(TLanes& lanes, const uint8_t* const* src, size_t k, TLoad load,
                                             std::index_sequence<Lane...>) {
  lanes = TLanes{load(src[Lane][k])...};
}

// Rows Row0 .. Row0 + Lanes - 1 of a group (those that exist) through columns First..Last:
// the source span of each column block is loaded once, one lane per row, by Load
// (stored value -> lane value); Store makes a stored value of a lane's sum.
template <typename TLanes, int32_t Lanes, typename TStored, typename TWeight, typename TLoad, typename TStore>
Inline inline void SumLanes(const TRowGroup& group, int32_t row0, const TTapTable<TWeight>& taps,
                                            int32_t first, int32_t last, TLoad load, TStore store) {
  const int32_t rows = std::min(Lanes, group.Rows - row0);
  for (int32_t block = first; block <= last; block += BlockColumns) {
    const int32_t blockLast = std::min(last, block + BlockColumns - 1);
    const int32_t lowest = *std::min_element(taps.Lowest.begin() + (block - taps.Column0),
                                             taps.Lowest.begin() + (blockLast + 1 - taps.Column0));
    const int32_t highest = *std::max_element(taps.Highest.begin() + (block - taps.Column0),
                                              taps.Highest.begin() + (blockLast + 1 - taps.Column0));
    const size_t values = size_t(highest - lowest + 1) * 3;
    TLanes* span = SpanBuffer.Get<TLanes>(values);
    const uint8_t* src[Lanes];
    for (int32_t r = 0; r < Lanes; ++r) {
      // Lanes past the group's last row repeat a row that exists; they are never written back.
      src[r] = group.Src[row0 + (r < rows ? r : 0)] + size_t(lowest) * 3;
    }
    for (size_t k = 0; k < values; ++k) LoadLanes(span[k], src, k, load, std::make_index_sequence<Lanes>());
    for (int32_t x = block; x <= blockLast; ++x) {
      TLanes b{}, g{}, r{};
      const int32_t column = x - taps.Column0;
      for (int32_t t = taps.First[column]; t < taps.First[column + 1]; ++t) {
        const TWeight w = taps.Weight[t];
        const TLanes* pixel = &span[size_t(taps.Index[t] - lowest) * 3];
        b = b + pixel[0] * w;
        g = g + pixel[1] * w;
        r = r + pixel[2] * w;
      }
      TStored storedB, storedG, storedR;
      store(b, storedB);
      store(g, storedG);
      store(r, storedR);
      for (int32_t row = 0; row < rows; ++row) {
        uint8_t* dst = group.Dst[row0 + row] + size_t(x) * 3;
        dst[0] = static_cast<uint8_t>(storedB[row]);
        dst[1] = static_cast<uint8_t>(storedG[row]);
        dst[2] = static_cast<uint8_t>(storedR[row]);
      }
    }
  }
}

template <typename TLanes, int32_t Lanes, typename TStored, typename TWeight, typename TLoad, typename TStore>
Inline inline void SumGroup(const TRowGroup& group, const TTapTable<TWeight>& taps, int32_t first,
                                            int32_t last, TLoad load, TStore store) {
  for (int32_t row0 = 0; row0 < group.Rows; row0 += Lanes) {
    SumLanes<TLanes, Lanes, TStored>(group, row0, taps, first, last, load, store);
  }
}

// The index into GammaCorrectLUT of each lane, limited to the table.
Inline inline TIndexLanes TableIndex(const TDoubleLanes& scaled) {
  const TIndexLanes index = __builtin_convertvector(scaled * 4095 + 0.5, TIndexLanes);
  const TIndexLanes zero{}, top = zero + 4095;
  const TIndexLanes low = index < zero ? zero : index;
  return low > top ? top : low;
}

Inline inline void LinearLight(const TRowGroup& group, const TTapTable<double>& taps, int32_t first,
                                               int32_t last, const TLinearLightSums& sums) {
  const TLinearizeLUT& linearize = *sums.Linearize;
  const TGammaCorrectLUT& gammaCorrect = *sums.GammaCorrect;
  const auto load = [&](uint8_t value) Inline { return linearize[value]; };
  const auto encode = [&](const TIndexLanes& index, TIndexLanes& stored) Inline {
    for (int32_t lane = 0; lane < DoubleLanes; ++lane) stored[lane] = gammaCorrect[index[lane]];
  };
  if (sums.Scaled) {
    const double rval = sums.RVAL;
    SumGroup<TDoubleLanes, DoubleLanes, TIndexLanes>(
        group, taps, first, last, load,
        [&](const TDoubleLanes& acc, TIndexLanes& stored) Inline { encode(TableIndex(acc * rval), stored); });
  } else {
    SumGroup<TDoubleLanes, DoubleLanes, TIndexLanes>(
        group, taps, first, last, load,
        [&](const TDoubleLanes& acc, TIndexLanes& stored) Inline { encode(TableIndex(acc), stored); });
  }
}

Inline inline void StoredValues(const TRowGroup& group, const TTapTable<int32_t>& taps, int32_t first,
                                                int32_t last) {
  SumGroup<TIntLanes, IntLanes, TIntLanes>(
      group, taps, first, last, [](uint8_t value) Inline { return int32_t{value}; },
      [](const TIntLanes& acc, TIntLanes& stored) Inline {
        const TIntLanes zero{}, top = zero + FixedMax;
        const TIntLanes v = acc + FixedHalf;
        const TIntLanes low = v < zero ? zero : v;
        stored = (low > top ? top : low) >> 21;
      });
}

[[gnu::target("avx2")]] void LinearLightAvx2(const TRowGroup& group, const TTapTable<double>& taps, int32_t first,
                                             int32_t last, const TLinearLightSums& sums) {
  LinearLight(group, taps, first, last, sums);
}

[[gnu::target("avx2")]] void StoredValuesAvx2(const TRowGroup& group, const TTapTable<int32_t>& taps, int32_t first,
                                              int32_t last) {
  StoredValues(group, taps, first, last);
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

}  // namespace kestrune
