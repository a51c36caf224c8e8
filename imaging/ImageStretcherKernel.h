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

  // Empties the table for the columns from Column0 on, keeping its memory.
  void Restart(int32_t column0) {
    Column0 = column0;
    First.assign(1, 0);
    Start.clear();
    Weight.clear();
    Lowest.clear();
    Highest.clear();
  }
  // Memory for Columns columns of Taps taps in all, so that filling the table allocates nothing.
  void Reserve(size_t columns, size_t taps) {
    First.reserve(columns + 1);
    Start.reserve(columns);
    Lowest.reserve(columns);
    Highest.reserve(columns);
    Weight.reserve(taps);
  }
  static size_t Bytes(size_t columns, size_t taps) {
    return (4 * columns + 1) * sizeof(int32_t) + taps * sizeof(TWeight);
  }
  // The taps of Other with each weight w replaced by convert(w).
  template <typename TOther, typename TConvert>
  void CopyWith(const TTapTable<TOther>& other, TConvert convert) {
    Column0 = other.Column0;
    Limit = other.Limit;
    First = other.First;
    Start = other.Start;
    Lowest = other.Lowest;
    Highest = other.Highest;
    Weight.resize(other.Weight.size());
    for (size_t t = 0; t < Weight.size(); ++t) Weight[t] = convert(other.Weight[t]);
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

// The sums of a row group's column so far, blue, green and red of each row, carried from one
// part of the column's taps to the next: a column with millions of taps is summed a part at a
// time, each part's weights made when they are needed.
template <typename TSum>
struct TCarry {
  TSum B[GroupRows] = {};
  TSum G[GroupRows] = {};
  TSum R[GroupRows] = {};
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

// The taps of column Taps.Column0 added to Carry, in their order; then, once every part is
// added, the stored values of column X.
void AddLinearLight(const TRowGroup& Group, const TTapTable<double>& Taps, TCarry<double>& Carry,
                    const TLinearLightSums& Sums);
void AddStoredValues(const TRowGroup& Group, const TTapTable<int32_t>& Taps, TCarry<int32_t>& Carry);
void StoreLinearLight(const TRowGroup& Group, int32_t X, const TCarry<double>& Carry, const TLinearLightSums& Sums);
void StoreStoredValues(const TRowGroup& Group, int32_t X, const TCarry<int32_t>& Carry);

}  // namespace kestrune
