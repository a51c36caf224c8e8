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
  // Taps of destination column Column0 + i: Index and Weight at First[i] .. First[i + 1] - 1.
  // Indices lie in the row.
  // Lowest and Highest: the smallest and largest index of each column.
  int32_t Column0 = 0;
  std::vector<int32_t> First{0};
  std::vector<int32_t> Index;
  std::vector<TWeight> Weight;
  std::vector<int32_t> Lowest;
  std::vector<int32_t> Highest;

  void Add(int32_t index, TWeight weight) {
    Index.push_back(index);
    Weight.push_back(weight);
  }
  // The same taps with each weight w replaced by convert(w).
  template <typename TOther, typename TConvert>
  TTapTable<TOther> WithWeights(TConvert convert) const {
    TTapTable<TOther> other;
    other.Column0 = Column0;
    other.First = First;
    other.Index = Index;
    other.Lowest = Lowest;
    other.Highest = Highest;
    other.Weight.reserve(Weight.size());
    for (const TWeight w : Weight) other.Weight.push_back(convert(w));
    return other;
  }
  void EndColumn() {
    const auto [lowest, highest] = std::minmax_element(Index.begin() + First.back(), Index.end());
    Lowest.push_back(*lowest);
    Highest.push_back(*highest);
    First.push_back(static_cast<int32_t>(Index.size()));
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
