#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/ImageFiltersSteps.h"
#include "platform/Errors.h"
#include "platform/Locale.h"
#include "platform/ParallelUtils.h"
#include "platform/TextFiles.h"

namespace kestrune {
namespace {

using filters_detail::ClampTrunc;
using filters_detail::HasPicture;
using filters_detail::Luma16;
using filters_detail::OpenFrame;
using filters_detail::TLMapTable;

constexpr int32_t MaxLuma16 = filters_detail::LMapSize - 1;

// Beyond this distance outside 0..4080 every channel is 0 or 255 whatever the colour
// differences, so bounding the normalisation table there changes no pixel and keeps the
// fixed-point recombination within 32 bits.
constexpr int32_t LMapOvershoot = 65536;

// The luminance map is worked out on planar blocks of this many pixels, so that the
// compiler can run its arithmetic on whole vectors; only the table look-up stays scalar.
constexpr int32_t LumaBlock = 64;

// Entry j: the new luminance of luminance j plus the rounding 8, limited to +-8192 (the
// recombination's colour terms stay within +-4100, so beyond that every channel is 0 or
// 255 alike) so that the blocks can stay 16 bits wide.
using TLumaEntries = std::array<int16_t, filters_detail::LMapSize>;

TLumaEntries LumaEntries(const TLMapTable& LMapTable) {
  TLumaEntries entries;
  for (int32_t j = 0; j <= MaxLuma16; ++j) entries[j] = static_cast<int16_t>(std::clamp(LMapTable[j], -8192, 8192) + 8);
  return entries;
}

struct alignas(16) TLumaBlock {
  int16_t B[LumaBlock];
  int16_t G[LumaBlock];
  int16_t R[LumaBlock];
  int16_t Luma[LumaBlock];
  int16_t Entry[LumaBlock];
  uint8_t NewB[LumaBlock];
  uint8_t NewG[LumaBlock];
  uint8_t NewR[LumaBlock];
};

// Everything below stays 16 bits wide: 306 R + 601 G + 117 B + 32 is 64 (4 R + 9 G + B)
// plus a remainder below 32768.
__attribute__((optimize("tree-vectorize"))) void LumaOfBlock(TLumaBlock& Block) {
  for (int32_t i = 0; i < LumaBlock; ++i) {
    const int16_t b = Block.B[i], g = Block.G[i], r = Block.R[i];
    Block.Luma[i] = static_cast<int16_t>(4 * r + 9 * g + b + ((50 * r + 25 * g + 53 * b + 32) >> 6));
  }
}

// floor(A * B / 65536), one vector instruction.
int16_t MulHigh(int16_t A, int16_t B) { return static_cast<int16_t>((int32_t{A} * B) >> 16); }
// A * B mod 65536.
uint16_t MulLow(int16_t A, int16_t B) { return static_cast<uint16_t>(A * B); }

// floor((D K + 512) / 1024) = D + floor((32768 - D M) / 65536) for 64 K = 65536 - M, with
// D = 16 B - Y16 (or 16 R - Y16). With E = -D that is D + ((floor(2 M E / 65536) + 1) >> 1),
// and floor(2 M E / 65536) = E + MulHigh(E, 2 M - 65536).
int16_t ColourDifference(int16_t D, int16_t TwiceMMinus65536) {
  const auto e = static_cast<int16_t>(-D);
  const auto twice = static_cast<int16_t>(e + MulHigh(e, TwiceMMinus65536));
  return static_cast<int16_t>(D + ((twice + 1) >> 1));
}

int16_t ClampByte(int16_t Value) { return Value < 0 ? 0 : Value > 255 ? 255 : Value; }

// Y' + c + 8192 shifted right by 14 with Y' = 1024 (Entry - 8) is (Entry + (c >> 10)) >> 4:
// Y' + 8192 is a multiple of 1024. Every c >> 10 is a sum of high halves of products.
__attribute__((optimize("tree-vectorize"))) void RecombineBlock(TLumaBlock& Block) {
  for (int32_t i = 0; i < LumaBlock; ++i) {
    const int16_t luma = Block.Luma[i];
    const int16_t entry = Block.Entry[i];
    // 578 * 64 = 65536 - 28544 and 730 * 64 = 65536 - 18816.
    const int16_t cb = ColourDifference(static_cast<int16_t>(16 * Block.B[i] - luma), 2 * 28544 - 65536);
    const int16_t cr = ColourDifference(static_cast<int16_t>(16 * Block.R[i] - luma), 2 * 18816 - 65536);
    // 1436 * 64 = 65536 + 26368; 1815 * 64 = 131072 - 14912.
    const auto red = static_cast<int16_t>(cr + MulHigh(cr, 26368));
    const auto blue = static_cast<int16_t>(2 * cb + MulHigh(cb, -14912));
    // -352 * 64 cb - 731 * 64 cr = -22528 cb + 18752 cr - 65536 cr: two high halves and
    // the carry of the two low halves.
    const uint16_t lowB = MulLow(cb, -22528), lowR = MulLow(cr, 18752);
    const auto carry = static_cast<int16_t>(static_cast<uint16_t>((lowB >> 1) + (lowR >> 1) + (lowB & lowR & 1)) >> 15);
    const auto green = static_cast<int16_t>(MulHigh(cb, -22528) + MulHigh(cr, 18752) + carry - cr);
    Block.NewR[i] = static_cast<uint8_t>(ClampByte(static_cast<int16_t>((entry + red) >> 4)));
    Block.NewG[i] = static_cast<uint8_t>(ClampByte(static_cast<int16_t>((entry + green) >> 4)));
    Block.NewB[i] = static_cast<uint8_t>(ClampByte(static_cast<int16_t>((entry + blue) >> 4)));
  }
}

void MapLumaRow(PRGBArray Row, int32_t Width, const TLumaEntries& Entries, TLumaBlock& Block) {
  for (int32_t first = 0; first < Width; first += LumaBlock) {
    const int32_t count = std::min(LumaBlock, Width - first);
    const PRGBArray pixels = Row + first;
    for (int32_t i = 0; i < count; ++i) {
      Block.B[i] = pixels[i].B;
      Block.G[i] = pixels[i].G;
      Block.R[i] = pixels[i].R;
    }
    LumaOfBlock(Block);
    for (int32_t i = 0; i < count; ++i) Block.Entry[i] = Entries[Block.Luma[i]];
    RecombineBlock(Block);
    for (int32_t i = 0; i < count; ++i) pixels[i] = {Block.NewB[i], Block.NewG[i], Block.NewR[i]};
  }
}

[[noreturn]] void ThrowNotAnInteger(const std::string& Text) {
  throw EKestruneError("Tone curve: '" + Text + "' is not a valid integer value");
}

int32_t StrToInt(const std::string& Text) {
  int32_t value = 0;
  if (!TryStrToInt(Text, value)) ThrowNotAnInteger(Text);
  return value;
}

// x when Name is exactly the decimal text of a point position 0..255, else nothing.
std::optional<int32_t> PointPosition(const std::string& Name) {
  if (Name.empty() || Name.size() > 3 || (Name.size() > 1 && Name[0] == '0')) return std::nullopt;
  int32_t x = 0;
  for (const char c : Name) {
    if (c < '0' || c > '9') return std::nullopt;
    x = x * 10 + (c - '0');
  }
  if (x > 255) return std::nullopt;
  return x;
}

struct TCurvePoints {
  std::vector<double> X;
  std::vector<double> Y;
};

// The first line named after each x gives its point, unless its value is empty.
TCurvePoints ParseCurvePoints(const std::string& Text) {
  std::array<std::optional<std::string>, 256> values;
  for (const std::string& line : SplitLines(Text, ',')) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::optional<int32_t> x = PointPosition(line.substr(0, equals));
    if (x && !values[*x]) values[*x] = line.substr(equals + 1);
  }
  TCurvePoints points;
  for (int32_t x = 0; x < 256; ++x) {
    if (!values[x] || values[x]->empty()) continue;
    points.X.push_back(x);
    points.Y.push_back(StrToInt(*values[x]));
  }
  return points;
}

}  // namespace

namespace filters_detail {

void ApplyLMap(TBitmap* Bitmap, const TLMapTable& LMapTable, const TProgressProc& PProc) {
  const TLumaEntries entries = LumaEntries(LMapTable);
  filters_detail::MapRows(Bitmap, PProc, [&](PRGBArray row, int32_t width) {
    // One per thread; zeroed at first: the lanes past a row's end are worked on too, and
    // dropped.
    thread_local TLumaBlock block{};
    MapLumaRow(row, width, entries, block);
  });
}

void BuildLMapFromText(const std::string& Text, TLMapTable& LMapTable) {
  const TCurvePoints points = ParseCurvePoints(Text);
  // Fewer than two points make no curve: the table is the identity.
  if (points.X.size() < 2) {
    for (int32_t j = 0; j <= MaxLuma16; ++j) LMapTable[j] = j;
    return;
  }
  std::vector<double> z(points.X.size());
  SplineSecondDerivatives(points.X, points.Y, z);
  for (int32_t j = 0; j <= MaxLuma16; ++j) {
    LMapTable[j] = ClampTrunc(SplineValue(j / 16.0, points.X, points.Y, z) * 16 + 0.5, 0, MaxLuma16);
  }
}

}  // namespace filters_detail

void Normalize(TBitmap* Bitmap, int32_t Lo, int32_t Hi, const TProgressProc& PProc) {
  if (!HasPicture(Bitmap)) return;
  const TProgressProc progress = OpenFrame(*Bitmap, PProc);
  progress(0);
  int32_t darkest = 4096, brightest = -1;
  std::mutex mutex;
  ParallelForPixels(0, Bitmap->Height() - 1, int64_t{Bitmap->Width()} * Bitmap->Height(), [&](int32_t first, int32_t last) {
    int32_t low = 4096, high = -1;
    for (int32_t y = first; y <= last; ++y) {
      const TRGBTriple* row = RGBRow(*Bitmap, y);
      for (int32_t x = 0; x < Bitmap->Width(); ++x) {
        const int32_t luma = Luma16(row[x]);
        high = std::max(high, luma);
        low = std::min(low, luma);
      }
    }
    std::lock_guard lock(mutex);
    brightest = std::max(brightest, high);
    darkest = std::min(darkest, low);
  });
  if (brightest == darkest) return;
  const int64_t lo16 = int64_t{16} * Lo;
  const double slope = static_cast<double>(int64_t{16} * Hi - lo16) / (brightest - darkest);
  TLMapTable table;
  for (int32_t i = 0; i <= MaxLuma16; ++i) {
    table[i] = ClampTrunc((i - darkest) * slope + lo16 + 0.5, -LMapOvershoot, MaxLuma16 + LMapOvershoot);
  }
  filters_detail::ApplyLMap(Bitmap, table, progress);
}

void LMap(TBitmap* Bitmap, const std::string& Text, const TProgressProc& PProc) {
  if (!HasPicture(Bitmap)) return;
  const TProgressProc progress = OpenFrame(*Bitmap, PProc);
  progress(0);
  TLMapTable table;
  filters_detail::BuildLMapFromText(Text, table);
  filters_detail::ApplyLMap(Bitmap, table, progress);
}

}  // namespace kestrune
