#pragma once
// The weighted sums of the Lanczos passes. A pass describes every destination column as a
// list of taps (source pixel, weight), summed in list order; the kernel runs a group of up
// to eight rows at once, one row per vector lane, so that each lane performs exactly the
// additions of the scalar loop, in the same order.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imaging/ImageStretcherPasses.h"

namespace kestrune {

template <typename TWeight>
struct TTapTable {
  // Taps of destination column Column0 + i: Weight at First[i] .. First[i + 1] - 1, for the
  // source pixels Start[i], Start[i] + 1, ..., each limited to 0..Limit. Lowest and Highest:
  // the smallest and largest source pixel of each column, so limited.
  int32_t Column0 = 0;
  int32_t Limit = 0;
  std::vector<int32_t> First{0};
  std::vector<int32_t> Start;
  std::vector<TWeight> Weight;
  std::vector<int32_t> Lowest;
  std::vector<int32_t> Highest;

  // Index of tap T of column I.
  int32_t IndexOf(size_t I, int32_t T) const { return std::clamp(Start[I] + (T - First[I]), 0, Limit); }

  // The same taps with each weight w replaced by convert(w).
  template <typename TOther, typename TConvert>
  TTapTable<TOther> WithWeights(TConvert convert) const {
    TTapTable<TOther> other;
    other.Column0 = Column0;
    other.Limit = Limit;
    other.First = First;
    other.Start = Start;
    other.Lowest = Lowest;
    other.Highest = Highest;
    other.Weight.reserve(Weight.size());
    for (const TWeight w : Weight) other.Weight.push_back(convert(w));
    return other;
  }
  // Ends a column whose taps, added to Weight, begin at source pixel Lo.
  void EndColumn(int32_t Lo) {
    const int32_t count = static_cast<int32_t>(Weight.size()) - First.back();
    Start.push_back(Lo);
    Lowest.push_back(std::clamp(Lo, 0, Limit));
    Highest.push_back(std::clamp(Lo + count - 1, 0, Limit));
    First.push_back(static_cast<int32_t>(Weight.size()));
  }
};

constexpr int32_t GroupRows = 8;

// Up to GroupRows rows: Src[r] and Dst[r] are row r of the group in source and destination.
// Next: the source rows of the group that follows (null where there is none), fetched into
// the cache ahead of time.
struct TRowGroup {
  const uint8_t* Src[GroupRows];
  uint8_t* Dst[GroupRows];
  int32_t Rows;
  const uint8_t* Next[GroupRows];
};

// Sums in linear light: acc = sum of LinearizeLUT[value] * weight, then the stored value
// GammaCorrectLUT[Trunc(acc * 4095 + 0.5)], the index limited to 0..4095.
struct TLinearLightSums {
  const TLinearizeLUT* Linearize;
  const TGammaCorrectLUT* GammaCorrect;
};

// Destination columns First..Last of one row group.
void SumLinearLight(const TRowGroup& Group, const TTapTable<double>& Taps, int32_t First, int32_t Last,
                    const TLinearLightSums& Sums);
// Sums of stored values with 21-bit weights: (acc + 2^20) limited to 0..255 * 2^21, shifted
// right by 21.
void SumStoredValues(const TRowGroup& Group, const TTapTable<int32_t>& Taps, int32_t First, int32_t Last);

}  // namespace kestrune
