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

void ClearCellLists(TCellLists& CellLists) {
  for (int cell = 0; cell < CellCount; ++cell) CellLists[cell].clear();
}

void BuildCellList(const TPalette& Palette, TCellLists& CellLists, int Cell) {
  const TCellBounds bounds = BoundsOf(Cell);
  const int32_t bound = FarthestPointBound(Palette, bounds);
  TPaletteIndexList& list = CellLists[Cell];
  list.clear();
  for (uint32_t index = 0; index < Palette.size(); ++index) {
    const TByteQuad entry = Palette[index];
    const int32_t blue = NearestTerm(bounds, entry, 0);
    if (blue > bound) continue;
    if (blue + NearestTerm(bounds, entry, 1) + NearestTerm(bounds, entry, 2) <= bound) list.push_back(index);
  }
}

uint32_t FindNearestColor(const TPalette& Palette, TCellLists& CellLists, TByteQuad Color) {
  const int cell = CellOf(Color);
  if (CellLists[cell].empty()) BuildCellList(Palette, CellLists, cell);
  const TPaletteIndexList& list = CellLists[cell];
  int32_t best = std::numeric_limits<int32_t>::max();
  uint32_t bestIndex = list[0];
  for (const uint32_t index : list) {
    const TByteQuad entry = Palette[index];
    const int32_t db = entry.B - Color.B;
    int32_t distance = ChannelWeights[0] * db * db;
    if (distance > best) continue;
    const int32_t dg = entry.G - Color.G;
    const int32_t dr = entry.R - Color.R;
    distance += ChannelWeights[1] * dg * dg + ChannelWeights[2] * dr * dr;
    if (distance < best) {
      best = distance;
      bestIndex = index;
      if (distance == 0) break;
    }
  }
  return bestIndex;
}

uint32_t FindNearestColorCached(const TPalette& Palette, TCellLists& CellLists, TNearestCache& Cache,
                                TByteQuad Pixel) {
  const size_t key = (Pixel.B & 63u) + (Pixel.G & 63u) * 64 + (Pixel.R & 63u) * 4096;
  uint32_t value;
  std::memcpy(&value, &Pixel, sizeof value);
  TCacheEntry& entry = Cache[key];
  if (entry.Filled && entry.Pixel == value) return entry.Index;
  const uint32_t index = FindNearestColor(Palette, CellLists, Pixel);
  entry = {value, static_cast<uint16_t>(index), true};
  return index;
}

}  // namespace kestrune::quantizer_detail
