#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "imaging/ImageFilters.h"
#include "imaging/ImageFiltersSteps.h"

namespace kestrune {
namespace {

using filters_detail::ClampTrunc;
using filters_detail::ForEachRow;
using filters_detail::HasPicture;
using filters_detail::MapPixels;
using filters_detail::MapRows;
using filters_detail::OpenFrame;

using TChannelTable = std::array<uint8_t, 256>;

template <class TCurve>
TChannelTable ChannelTable(TCurve&& Curve) {
  TChannelTable table;
  for (int32_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(ClampTrunc(Curve(i), 0, 255));
  return table;
}

void ApplyChannelTable(TBitmap* Bitmap, const TChannelTable& Table, const TProgressProc& PProc) {
  MapRows(Bitmap, PProc, [&Table](PRGBArray row, int32_t width) {
    // Locals, so that the byte stores cannot make the compiler reload them.
    const uint8_t* table = Table.data();
    auto* bytes = reinterpret_cast<uint8_t*>(row);
    const int64_t count = int64_t{3} * width;
    for (int64_t i = 0; i < count; ++i) bytes[i] = table[bytes[i]];
  });
}

// Channel value times a weight for every value: the products come out exactly as computed
// per pixel, and the sums keep their order.
using TProductTable = std::array<double, 256>;

TProductTable Products(double Weight) {
  TProductTable table;
  for (int32_t v = 0; v < 256; ++v) table[v] = v * Weight;
  return table;
}

// B * 0.114 + G * 0.587 + R * 0.299.
struct TLumaTables {
  TProductTable B = Products(0.114);
  TProductTable G = Products(0.587);
  TProductTable R = Products(0.299);
  double operator()(TRGBTriple p) const { return B[p.B] + G[p.G] + R[p.R]; }
};

// 16-bit fixed-point weights, each set adding up to 65535.
struct TGreyWeights {
  int32_t B;
  int32_t G;
  int32_t R;
};
constexpr TGreyWeights BT601Weights{7471, 38469, 19595};
constexpr TGreyWeights BT709Weights{4725, 46884, 13926};

template <class TGreyProc>
void WriteGreyPicture(TBitmap& Bitmap, const TProgressProc& Progress, TGreyProc&& GreyOf) {
  TBitmap result(Bitmap.Width(), Bitmap.Height(), pf8bit);
  result.SetPalette(filters_detail::GreyPalette());
  const int32_t width = Bitmap.Width();
  ForEachRow(Bitmap.Height(), width, Progress, [&](int32_t y) {
    const TRGBTriple* source = RGBRow(Bitmap, y);
    uint8_t* dest = result.ScanLine(y);
    for (int32_t x = 0; x < width; ++x) dest[x] = GreyOf(source[x]);
  });
  Bitmap.TakeOver(result);
}

}  // namespace

void ContrastFix(TBitmap* Bitmap, double Factor, const TProgressProc& PProc) {
  ApplyChannelTable(Bitmap, ChannelTable([Factor](int32_t i) { return (i - 127.5) * Factor + 127.5 + 0.5; }), PProc);
}

void GammaFix(TBitmap* Bitmap, double Exponent, const TProgressProc& PProc) {
  // Below exponent 0 the curve passes 255 (infinity at 0); it is limited to 255.
  ApplyChannelTable(Bitmap, ChannelTable([Exponent](int32_t i) { return std::pow(i / 255.0, Exponent) * 255 + 0.5; }),
                    PProc);
}

void LumaFix(TBitmap* Bitmap, int32_t Lo, int32_t Hi, const TProgressProc& PProc) {
  const double scale = static_cast<double>(int64_t{Hi} - Lo) / 255;
  const TLumaTables luma;
  // R * -0.1686 - G * 0.3311 + B * 0.4997 and R * 0.4998 - G * 0.4185 - B * 0.0813.
  const TProductTable cbR = Products(-0.1686), cbG = Products(0.3311), cbB = Products(0.4997);
  const TProductTable crR = Products(0.4998), crG = Products(0.4185), crB = Products(0.0813);
  MapPixels(Bitmap, PProc, [&](TRGBTriple p) {
    const double cb = cbR[p.R] - cbG[p.G] + cbB[p.B];
    const double cr = crR[p.R] - crG[p.G] - crB[p.B];
    const double y = luma(p) * scale + Lo;
    return TRGBTriple{static_cast<uint8_t>(ClampTrunc(y + cb * 1.733 + 0.5, 0, 255)),
                      static_cast<uint8_t>(ClampTrunc(y - cb * 0.3444 - cr * 0.7114 + 0.5, 0, 255)),
                      static_cast<uint8_t>(ClampTrunc(y + cr * 1.4026 + 0.5, 0, 255))};
  });
}

void White(TBitmap* Bitmap, int32_t Threshold, const TProgressProc& PProc) {
  // The double sum lies within 1e-12 of I / 1000, I = 114 B + 587 G + 299 R, so I decides
  // alone unless I / 1000 is the threshold itself; thresholds beyond 0..256 decide alike.
  const int32_t limit = 1000 * std::clamp(Threshold, 0, 256);
  const TLumaTables luma;
  MapRows(Bitmap, PProc, [&luma, limit, Threshold](PRGBArray row, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
      const TRGBTriple p = row[x];
      const int32_t i = 114 * p.B + 587 * p.G + 299 * p.R;
      bool white = i > limit;
      if (i == limit) [[unlikely]] white = luma(p) >= Threshold;
      row[x] = white ? TRGBTriple{255, 255, 255} : p;
    }
  });
}

void MakeGrayscale(TBitmap* Bitmap, int32_t Mode, const TProgressProc& PProc) {
  if (!HasPicture(Bitmap)) return;
  const TProgressProc progress = OpenFrame(*Bitmap, PProc);
  progress(0);
  if (Mode == 2) {
    WriteGreyPicture(*Bitmap, progress, [](TRGBTriple p) { return p.R; });
    return;
  }
  const TGreyWeights w = Mode == 1 ? BT709Weights : BT601Weights;
  WriteGreyPicture(*Bitmap, progress, [w](TRGBTriple p) {
    return static_cast<uint8_t>((w.B * p.B + w.G * p.G + w.R * p.R + 32768) >> 16);
  });
}

}  // namespace kestrune
