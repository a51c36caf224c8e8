// Nearest palette colour: candidate lists per cell of the colour cube and a cache of recent pixels.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "imaging/ImageColorQuantizerSteps.h"

namespace kestrune::quantizer_detail {
namespace {

struct TCellBounds {
  int32_t Lo[3];
  int32_t Hi[3];
};

TCellBounds BoundsOf(int Cell) {
  const int32_t coordinates[3] = {Cell >> 8, (Cell >> 4) & 15, Cell & 15};
  TCellBounds bounds;
  for (int channel = 0; channel < 3; ++channel) {
    bounds.Lo[channel] = 16 * coordinates[channel];
    bounds.Hi[channel] = 16 * coordinates[channel] + 15;
  }
  return bounds;
}

int32_t FarthestTerm(const TCellBounds& Bounds, TByteQuad Entry, int Channel) {
  const int32_t v = ChannelValue(Entry, Channel);
  const int32_t d = std::max(std::abs(v - Bounds.Lo[Channel]), std::abs(v - Bounds.Hi[Channel]));
  return ChannelWeights[Channel] * d * d;
}

int32_t NearestTerm(const TCellBounds& Bounds, TByteQuad Entry, int Channel) {
  const int32_t v = ChannelValue(Entry, Channel);
  const int32_t d = v < Bounds.Lo[Channel] ? Bounds.Lo[Channel] - v : v > Bounds.Hi[Channel] ? v - Bounds.Hi[Channel] : 0;
  return ChannelWeights[Channel] * d * d;
}

// The smallest distance from any entry to the farthest point of the cell: every colour of the
// cell is at most this far from its nearest entry.
int32_t FarthestPointBound(const TPalette& Palette, const TCellBounds& Bounds) {
  int32_t bound = std::numeric_limits<int32_t>::max();
  for (const TByteQuad entry : Palette) {
    const int32_t blue = FarthestTerm(Bounds, entry, 0);
    if (blue >= bound) continue;
    bound = std::min(bound, blue + FarthestTerm(Bounds, entry, 1) + FarthestTerm(Bounds, entry, 2));
  }
  return bound;
}

}  // namespace

int CellOf(TByteQuad Color) { return (Color.B >> 4) * 256 + (Color.G >> 4) * 16 + (Color.R >> 4); }

void TCellLists::Open(int Cell) {
  start_[Cell] = static_cast<uint32_t>(pool_.size());
  length_[Cell] = 0;
}

void TCellLists::Append(int Cell, TByteQuad Color, uint32_t Index) {
  const int lane = Length(Cell) % LaneCount;
  if (lane == 0) pool_.emplace_back();
  TCandidateBlock& block = pool_.back();
  block.Square[lane] = 0;
  for (int channel = 0; channel < 3; ++channel) {
    const int32_t v = ChannelValue(Color, channel);
    block.Square[lane] += ChannelWeights[channel] * v * v;
    block.Twice[channel][lane] = 2 * ChannelWeights[channel] * v;
  }
  block.Index[lane] = static_cast<int32_t>(Index);
  ++length_[Cell];
}

void TCellLists::Close(int Cell) {
  TCandidateBlock& block = pool_.back();
  for (int lane = Length(Cell) % LaneCount; lane != 0 && lane < LaneCount; ++lane) {
    block.Square[lane] = block.Square[lane - 1];
    for (TLanes& twice : block.Twice) twice[lane] = twice[lane - 1];
    block.Index[lane] = block.Index[lane - 1];
  }
}

void TCellLists::Clear() {
  std::fill(length_.begin(), length_.end(), 0);
  pool_.clear();
}

void ClearCellLists(TCellLists& CellLists) { CellLists.Clear(); }

void BuildCellList(const TPalette& Palette, TCellLists& CellLists, int Cell) {
  const TCellBounds bounds = BoundsOf(Cell);
  const int32_t bound = FarthestPointBound(Palette, bounds);
  CellLists.Open(Cell);
  for (uint32_t index = 0; index < Palette.size(); ++index) {
    const TByteQuad entry = Palette[index];
    const int32_t blue = NearestTerm(bounds, entry, 0);
    if (blue > bound) continue;
    if (blue + NearestTerm(bounds, entry, 1) + NearestTerm(bounds, entry, 2) <= bound) {
      CellLists.Append(Cell, entry, index);
    }
  }
  CellLists.Close(Cell);
}

// The first candidate, which is the lowest palette index, at the smallest distance. Every
// candidate is measured, eight at a time: on lists this short, tests that cannot be predicted
// cost more than the terms they would save.
uint32_t FindNearestColor(const TPalette& Palette, TCellLists& CellLists, TByteQuad Color) {
  const int cell = CellOf(Color);
  if (CellLists.Empty(cell)) BuildCellList(Palette, CellLists, cell);
  const TCandidateBlock* blocks = CellLists.Blocks(cell);
  const int blockCount = CellLists.BlockCount(cell);
  TLanes distances[256 / LaneCount];
  TLanes best = TLanes{} + std::numeric_limits<int32_t>::max();
  for (int k = 0; k < blockCount; ++k) {
    const TCandidateBlock& block = blocks[k];
    distances[k] = block.Square - block.Twice[0] * int32_t{Color.B} - block.Twice[1] * int32_t{Color.G} -
                   block.Twice[2] * int32_t{Color.R};
    best = distances[k] < best ? distances[k] : best;
  }
  int32_t smallest = best[0];
  for (int lane = 1; lane < LaneCount; ++lane) smallest = std::min(smallest, best[lane]);
  for (int k = 0;; ++k) {
    for (int lane = 0; lane < LaneCount; ++lane) {
      if (distances[k][lane] == smallest) return static_cast<uint32_t>(blocks[k].Index[lane]);
    }
  }
}

}  // namespace kestrune::quantizer_detail
