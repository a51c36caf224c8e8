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

// Appends one candidate to a list being written; a partly used last block is completed by
// CloseList.
void AppendCandidate(TCandidateBlock* Blocks, int& Length, TByteQuad Color, uint32_t Index) {
  TCandidateBlock& block = Blocks[Length / LaneCount];
  const int lane = Length % LaneCount;
  block.Square[lane] = 0;
  for (int channel = 0; channel < 3; ++channel) {
    const int32_t v = ChannelValue(Color, channel);
    block.Square[lane] += ChannelWeights[channel] * v * v;
    block.Twice[channel][lane] = 2 * ChannelWeights[channel] * v;
  }
  block.Index[lane] = static_cast<int32_t>(Index);
  ++Length;
}

void CloseList(TCandidateBlock* Blocks, int Length) {
  TCandidateBlock& block = Blocks[(Length - 1) / LaneCount];
  for (int lane = Length % LaneCount; lane != 0 && lane < LaneCount; ++lane) {
    block.Square[lane] = block.Square[lane - 1];
    for (TLanes& twice : block.Twice) twice[lane] = twice[lane - 1];
    block.Index[lane] = block.Index[lane - 1];
  }
}

}  // namespace

int CellOf(TByteQuad Color) { return (Color.B >> 4) * 256 + (Color.G >> 4) * 16 + (Color.R >> 4); }

TCellLists::TCellLists()
    : state_(new std::atomic<uint32_t>[CellCount]), pool_(size_t{CellCount} * MaxBlocks * sizeof(TCandidateBlock), false) {
  Clear();
}

TCellList TCellLists::List(int Cell) const {
  const uint32_t state = state_[Cell].load(std::memory_order_acquire);
  if (state == 0 || state == Building) return {nullptr, 0};
  return {Pool() + (state >> LengthBits), static_cast<int>(state & ((1u << LengthBits) - 1))};
}

bool TCellLists::ClaimOrAwait(int Cell) {
  uint32_t expected = 0;
  if (state_[Cell].compare_exchange_strong(expected, Building, std::memory_order_acquire)) return true;
  // The claimant is running and its build cannot fail or wait: this ends.
  built_.Await(state_[Cell], [](uint32_t seen) { return seen != Building; });
  return false;
}

void TCellLists::Publish(int Cell, const TCandidateBlock* Blocks, int Length) {
  const int blockCount = (Length + LaneCount - 1) / LaneCount;
  // Each cell is built once between clears, so the pool never runs out.
  const uint32_t start = used_.fetch_add(static_cast<uint32_t>(blockCount), std::memory_order_relaxed);
  std::copy(Blocks, Blocks + blockCount, Pool() + start);
  built_.Store(state_[Cell], start << LengthBits | static_cast<uint32_t>(Length));
}

void TCellLists::Clear() {
  for (int cell = 0; cell < CellCount; ++cell) state_[cell].store(0, std::memory_order_relaxed);
  used_.store(0, std::memory_order_relaxed);
}

void ClearCellLists(TCellLists& CellLists) { CellLists.Clear(); }

void BuildCellList(const TPalette& Palette, TCellLists& CellLists, int Cell) {
  if (!CellLists.ClaimOrAwait(Cell)) return;
  const TCellBounds bounds = BoundsOf(Cell);
  const int32_t bound = FarthestPointBound(Palette, bounds);
  TCandidateBlock blocks[TCellLists::MaxBlocks];
  int length = 0;
  for (uint32_t index = 0; index < Palette.size(); ++index) {
    const TByteQuad entry = Palette[index];
    const int32_t blue = NearestTerm(bounds, entry, 0);
    if (blue > bound) continue;
    if (blue + NearestTerm(bounds, entry, 1) + NearestTerm(bounds, entry, 2) <= bound) {
      AppendCandidate(blocks, length, entry, index);
    }
  }
  CloseList(blocks, length);
  CellLists.Publish(Cell, blocks, length);
}

// The first candidate, which is the lowest palette index, at the smallest distance. Every
// candidate is measured, eight at a time: on lists this short, tests that cannot be predicted
// cost more than the terms they would save.
uint32_t FindNearestColor(const TPalette& Palette, TCellLists& CellLists, TByteQuad Color) {
  const int cell = CellOf(Color);
  TCellList list = CellLists.List(cell);
  if (list.Length == 0) {
    BuildCellList(Palette, CellLists, cell);
    list = CellLists.List(cell);
  }
  const TCandidateBlock* blocks = list.Blocks;
  const int blockCount = list.BlockCount();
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
