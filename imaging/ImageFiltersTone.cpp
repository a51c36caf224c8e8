#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/ImageFiltersSteps.h"
#include "platform/Errors.h"

namespace kestrune {
namespace {

using filters_detail::ClampTrunc;
using filters_detail::MapPixels;
using filters_detail::HasPicture;
using filters_detail::Luma16;
using filters_detail::OpenFrame;
using filters_detail::TLMapTable;

constexpr int32_t MaxLuma16 = filters_detail::LMapSize - 1;

// Beyond this distance outside 0..4080 every channel is 0 or 255 whatever the colour
// differences, so bounding the normalisation table there changes no pixel and keeps the
// fixed-point recombination within 32 bits.
constexpr int32_t LMapOvershoot = 65536;

// 18-bit fixed point (14 fraction bits) to a byte.
uint8_t FixedToByte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255 * 16384) >> 14); }

TRGBTriple MapLuma(TRGBTriple p, const TLMapTable& LMapTable) {
  const int32_t y16 = Luma16(p);
  // Arithmetic shifts: the colour differences are floored.
  const int32_t cb = ((16 * p.B - y16) * 578 + 512) >> 10;
  const int32_t cr = ((16 * p.R - y16) * 730 + 512) >> 10;
  const int32_t y = LMapTable[y16] * 1024;
  const int32_t r = y + 1436 * cr + 8192;
  const int32_t g = y - 352 * cb - 731 * cr + 8192;
  const int32_t b = y + 1815 * cb + 8192;
  return {FixedToByte(b), FixedToByte(g), FixedToByte(r)};
}

[[noreturn]] void ThrowNotAnInteger(const std::string& Text) {
  throw EKestruneError("Tone curve: '" + Text + "' is not a valid integer value");
}

// Leading blanks, a sign, then decimal digits or "$" / "0x" and hexadecimal digits; the
// value must fit 32 bits.
int32_t StrToInt(const std::string& Text) {
  size_t i = Text.find_first_not_of(' ');
  if (i == std::string::npos) ThrowNotAnInteger(Text);
  const bool negative = Text[i] == '-';
  if (Text[i] == '-' || Text[i] == '+') ++i;
  int base = 10;
  if (Text.compare(i, 1, "$") == 0) {
    base = 16;
    i += 1;
  } else if (Text.compare(i, 2, "0x") == 0 || Text.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  }
  if (i >= Text.size()) ThrowNotAnInteger(Text);
  const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + (negative ? 1 : 0);
  int64_t value = 0;
  for (; i < Text.size(); ++i) {
    const char c = Text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      ThrowNotAnInteger(Text);
    }
    value = value * base + digit;
    if (value > limit) ThrowNotAnInteger(Text);
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// The text with every "," as a line break, cut into lines at CR LF, CR or LF.
std::vector<std::string> CurveLines(const std::string& Text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == ',' || c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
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
  for (const std::string& line : CurveLines(Text)) {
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
  MapPixels(Bitmap, PProc, [&LMapTable](TRGBTriple p) { return MapLuma(p, LMapTable); });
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
  for (int32_t y = 0; y < Bitmap->Height(); ++y) {
    const TRGBTriple* row = RGBRow(*Bitmap, y);
    for (int32_t x = 0; x < Bitmap->Width(); ++x) {
      const int32_t luma = Luma16(row[x]);
      brightest = std::max(brightest, luma);
      darkest = std::min(darkest, luma);
    }
  }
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
