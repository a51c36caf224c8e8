// Area-average reduction: every destination pixel is the mean of the source pixels its
// span covers, the two partly covered end pixels weighted by the covered part.

#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <type_traits>
#include <vector>

#include "imaging/ImageStretcherPasses.h"
#include "platform/ParallelUtils.h"

namespace kestrune {
namespace {

// The fixed point of the weights: 21 bits, or 42 where 21 lose more than half a level.
template <typename TFixed>
constexpr int FixedBits = sizeof(TFixed) == 4 ? 21 : 42;

// Span boundaries t = 0..DstW: the source pixel each falls in, and the part of that pixel
// left of it. The last boundary is exactly SrcW.
struct TSpans {
  std::vector<int32_t> TT;
  std::vector<double> Fraction;
};

TSpans MakeSpans(int32_t srcW, int32_t dstW) {
  TSpans spans{PassTable<int32_t>(size_t(dstW) + 1), PassTable<double>(size_t(dstW) + 1)};
  for (int32_t t = 0; t <= dstW; ++t) {
    const double q = static_cast<double>(int64_t{t} * srcW) / dstW;
    spans.TT[t] = static_cast<int32_t>(q);
    spans.Fraction[t] = q - spans.TT[t];
  }
  return spans;
}

// Rows go through N at a time and the three channels side by side, so that several sums are
// in flight; each channel's sum still adds its terms in the order of the plain loop.
template <int32_t N, typename TRows>
void ForRowGroups(int32_t first, int32_t last, const TProgressProc& proc, TRows rows) {
  TPassReporter reporter(proc, first, last);
  for (int32_t top = first; top <= last; top += N) {
    if (last - top + 1 >= N) {
      rows(top, std::integral_constant<int32_t, N>());
    } else {
      for (int32_t r = top; r <= last; ++r) rows(r, std::integral_constant<int32_t, 1>());
    }
    for (int32_t r = top; r <= std::min(last, top + N - 1); ++r) reporter.Done(r);
  }
}

// The vector loops take four rows at a time, the rows a group of four leaves one by one; the
// plain loops alone take two at a time.
constexpr int32_t VectorRows = 4;
constexpr int32_t PlainRows = 2;

// The rows of one group, as addresses.
template <int32_t N>
struct TRowAddresses {
  const uint8_t* Src[N];
  uint8_t* Dst[N];

  TRowAddresses(const TBitmap& src, TBitmap& dst, int32_t top) {
    for (int32_t n = 0; n < N; ++n) {
      Src[n] = src.ScanLine(top + n);
      Dst[n] = dst.ScanLine(top + n);
    }
  }
};

// Linear light of two rows, one lane each; every lane operation is the scalar one, so the
// bits are those of the plain loop.
typedef double TRowPair __attribute__((vector_size(16)));
typedef int32_t TRowPairIndex __attribute__((vector_size(8)));

// Destination pixels 0..Count-1 of four rows in linear light.
inline void LinearLightOfFourRows(const TRowAddresses<VectorRows>& rows, const int32_t* tt, const double* ft,
                                  double rval, const TLinearizeLUT& linearize, const TGammaCorrectLUT& gammaCorrect,
                                  int32_t count) {
  constexpr int32_t Pairs = VectorRows / 2;
  const auto light = [&](int32_t pair, int32_t byte) {
    return TRowPair{linearize[rows.Src[2 * pair][byte]], linearize[rows.Src[2 * pair + 1][byte]]};
  };
  for (int32_t x = 0; x < count; ++x) {
    const int32_t a = tt[x], b = tt[x + 1];
    const double wa = 1 - ft[x], wb = ft[x + 1];
    TRowPair sum[Pairs][3] = {};
    for (int32_t k = a + 1; k < b; ++k) {
#pragma GCC unroll 2
      for (int32_t p = 0; p < Pairs; ++p) {
#pragma GCC unroll 3
        for (int32_t c = 0; c < 3; ++c) sum[p][c] += light(p, 3 * k + c);
      }
    }
#pragma GCC unroll 2
    for (int32_t p = 0; p < Pairs; ++p) {
#pragma GCC unroll 3
      for (int32_t c = 0; c < 3; ++c) sum[p][c] += light(p, 3 * a + c) * wa;
    }
    if (wb != 0) {
#pragma GCC unroll 2
      for (int32_t p = 0; p < Pairs; ++p) {
#pragma GCC unroll 3
        for (int32_t c = 0; c < 3; ++c) sum[p][c] += light(p, 3 * b + c) * wb;
      }
    }
#pragma GCC unroll 2
    for (int32_t p = 0; p < Pairs; ++p) {
#pragma GCC unroll 3
      for (int32_t c = 0; c < 3; ++c) {
        const TRowPairIndex index = __builtin_convertvector(sum[p][c] * rval * 4095 + 0.5, TRowPairIndex);
#pragma GCC unroll 2
        for (int32_t n = 0; n < 2; ++n) {
          rows.Dst[2 * p + n][3 * x + c] = static_cast<uint8_t>(gammaCorrect[std::min(index[n], 4095)]);
        }
      }
    }
  }
}

// One pixel of one row: its three stored values and the next byte, as 32-bit lanes.
[[gnu::target("sse4.1")]] inline __m128i PixelAt(const uint8_t* p) {
  int32_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
}

// Destination pixels 0..Count-1 of four rows from the stored values with 32-bit sums, the
// integer arithmetic of the plain loop. Every pixel read and written is four bytes, the fourth
// computed like the others and overwritten by the next pixel: the pixel after the one of each
// span's right boundary must exist, and the last destination pixel is left to the plain loop.
[[gnu::target("sse4.1")]] void StoredValuesOfFourRows(const TRowAddresses<VectorRows>& rows, const int32_t* tt,
                                                      const int32_t* ft, int32_t rval, int32_t count) {
  const __m128i whole = _mm_set1_epi32(rval), half = _mm_set1_epi32(1 << 20);
  // The low byte of each lane, as the cast to a byte takes it.
  const __m128i lowBytes = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  for (int32_t x = 0; x < count; ++x) {
    const int32_t a = tt[x], b = tt[x + 1];
    const __m128i wa = _mm_set1_epi32(rval - ft[x]), wb = _mm_set1_epi32(ft[x + 1]);
    __m128i sum[VectorRows];
#pragma GCC unroll 4
    for (int32_t n = 0; n < VectorRows; ++n) sum[n] = _mm_setzero_si128();
    for (int32_t k = a + 1; k < b; ++k) {
#pragma GCC unroll 4
      for (int32_t n = 0; n < VectorRows; ++n) sum[n] = _mm_add_epi32(sum[n], PixelAt(rows.Src[n] + 3 * k));
    }
    __m128i v[VectorRows];
#pragma GCC unroll 4
    for (int32_t n = 0; n < VectorRows; ++n) {
      v[n] = _mm_add_epi32(_mm_mullo_epi32(sum[n], whole), _mm_mullo_epi32(PixelAt(rows.Src[n] + 3 * a), wa));
    }
    // Skipped as the plain loop skips it: for spans that end on a pixel's edge, as in halving.
    if (ft[x + 1] != 0) {
#pragma GCC unroll 4
      for (int32_t n = 0; n < VectorRows; ++n) {
        v[n] = _mm_add_epi32(v[n], _mm_mullo_epi32(PixelAt(rows.Src[n] + 3 * b), wb));
      }
    }
#pragma GCC unroll 4
    for (int32_t n = 0; n < VectorRows; ++n) {
      const __m128i bytes = _mm_shuffle_epi8(_mm_srai_epi32(_mm_add_epi32(v[n], half), 21), lowBytes);
      const int32_t pixel = _mm_cvtsi128_si32(bytes);
      std::memcpy(rows.Dst[n] + 3 * x, &pixel, sizeof pixel);
    }
  }
}

bool HasSse41() {
  static const bool has = __builtin_cpu_supports("sse4.1");
  return has;
}

struct TPA1Closure {
  TProgressProc PProc;
  double RVAL;
  const TGammaCorrectLUT& GammaCorrectLUT = GammaCorrectTable();
  const TLinearizeLUT& LinearizeLUT = LinearizeTable();
  std::vector<double> FT;
  std::vector<int32_t> TT;
  const TBitmap* Src;
  TBitmap* Dst;

  // Destination pixels XFirst.. of rows top..top + N - 1.
  template <int32_t N>
  void Rows(int32_t top, int32_t xFirst) const {
    const TRowAddresses<N> rows(*Src, *Dst, top);
    const int32_t dstW = Dst->Width();
    for (int32_t x = xFirst; x < dstW; ++x) {
      const int32_t a = TT[x], b = TT[x + 1];
      const double wa = 1 - FT[x], wb = FT[x + 1];
      double sum[N][3] = {};
      for (int32_t k = a + 1; k < b; ++k) {
        #pragma GCC unroll 4
        for (int32_t n = 0; n < N; ++n) {
          #pragma GCC unroll 3
          for (int32_t c = 0; c < 3; ++c) sum[n][c] += LinearizeLUT[rows.Src[n][3 * k + c]];
        }
      }
      #pragma GCC unroll 4
      for (int32_t n = 0; n < N; ++n) {
        #pragma GCC unroll 3
        for (int32_t c = 0; c < 3; ++c) sum[n][c] += LinearizeLUT[rows.Src[n][3 * a + c]] * wa;
      }
      if (wb != 0) {
        #pragma GCC unroll 4
        for (int32_t n = 0; n < N; ++n) {
          #pragma GCC unroll 3
          for (int32_t c = 0; c < 3; ++c) sum[n][c] += LinearizeLUT[rows.Src[n][3 * b + c]] * wb;
        }
      }
      #pragma GCC unroll 4
      for (int32_t n = 0; n < N; ++n) {
        #pragma GCC unroll 3
        for (int32_t c = 0; c < 3; ++c) {
          // The index cannot exceed 4095 for a reduction; the limit keeps any call in bounds.
          const auto index = static_cast<int32_t>(sum[n][c] * RVAL * 4095 + 0.5);
          rows.Dst[n][3 * x + c] = static_cast<uint8_t>(GammaCorrectLUT[std::min(index, 4095)]);
        }
      }
    }
  }

  void FourRows(int32_t top) const {
    LinearLightOfFourRows(TRowAddresses<VectorRows>(*Src, *Dst, top), TT.data(), FT.data(), RVAL, LinearizeLUT,
                          GammaCorrectLUT, Dst->Width());
  }

  void Run(int32_t first, int32_t last) const {
    ForRowGroups<VectorRows>(first, last, PProc, [this](int32_t top, auto n) {
      if constexpr (decltype(n)::value == VectorRows) {
        FourRows(top);
      } else {
        Rows<1>(top, 0);
      }
    });
  }
};

// TFixed: int32_t sums and weights of 21 bits as the method is written, or int64_t with
// 42 bits where those lose light.
template <typename TFixed>
struct TPA2Closure {
  static constexpr int Bits = FixedBits<TFixed>;
  TProgressProc PProc;
  std::vector<TFixed> FT;
  TFixed RVAL;
  std::vector<int32_t> TT;
  const TBitmap* Src;
  TBitmap* Dst;
  // The destination pixels 0..VectorWidth-1 read no further than the pixel before the last.
  int32_t VectorWidth = 0;

  // Destination pixels XFirst.. of rows top..top + N - 1.
  template <int32_t N>
  void Rows(int32_t top, int32_t xFirst) const {
    const TRowAddresses<N> rows(*Src, *Dst, top);
    const int32_t dstW = Dst->Width();
    for (int32_t x = xFirst; x < dstW; ++x) {
      const int32_t a = TT[x], b = TT[x + 1];
      const TFixed wa = RVAL - FT[x], wb = FT[x + 1];
      TFixed sum[N][3] = {};
      for (int32_t k = a + 1; k < b; ++k) {
#pragma GCC unroll 4
        for (int32_t n = 0; n < N; ++n) {
#pragma GCC unroll 3
          for (int32_t c = 0; c < 3; ++c) sum[n][c] += rows.Src[n][3 * k + c];
        }
      }
#pragma GCC unroll 4
      for (int32_t n = 0; n < N; ++n) {
#pragma GCC unroll 3
        for (int32_t c = 0; c < 3; ++c) {
          TFixed v = sum[n][c] * RVAL + rows.Src[n][3 * a + c] * wa;
          if (wb != 0) v += rows.Src[n][3 * b + c] * wb;
          rows.Dst[n][3 * x + c] = static_cast<uint8_t>((v + (TFixed{1} << (Bits - 1))) >> Bits);
        }
      }
    }
  }

  void FourRows(int32_t top) const {
    StoredValuesOfFourRows(TRowAddresses<VectorRows>(*Src, *Dst, top), TT.data(), FT.data(), RVAL, VectorWidth);
    Rows<VectorRows>(top, VectorWidth);
  }

  void Run(int32_t first, int32_t last) const {
    if constexpr (std::is_same_v<TFixed, int32_t>) {
      if (HasSse41()) {
        ForRowGroups<VectorRows>(first, last, PProc, [this](int32_t top, auto n) {
          if constexpr (decltype(n)::value == VectorRows) {
            FourRows(top);
          } else {
            Rows<1>(top, 0);
          }
        });
        return;
      }
    }
    ForRowGroups<PlainRows>(first, last, PProc, [this](int32_t top, auto n) { Rows<decltype(n)::value>(top, 0); });
  }
};

// The weight of one whole source pixel, so that a whole span weighs about 2^Bits; exactly
// 2^Bits when the widths are equal.
template <typename TFixed>
TFixed PixelWeight(int32_t srcW, int32_t dstW) {
  return static_cast<TFixed>(dstW * static_cast<double>(TFixed{1} << FixedBits<TFixed>) / srcW);
}

// The part of each boundary's pixel left of it, in the weights' fixed point.
template <typename TFixed>
std::vector<TFixed> BoundaryWeights(const TSpans& spans, TFixed rval) {
  std::vector<TFixed> ft = PassTable<TFixed>(spans.Fraction.size());
  for (size_t t = 0; t < ft.size(); ++t) ft[t] = static_cast<TFixed>(spans.Fraction[t] * rval);
  return ft;
}

template <typename TFixed>
void RunPA2(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc) {
  const int32_t srcW = Src.Width(), dstW = Dst.Width();
  auto closure = std::make_shared<TPA2Closure<TFixed>>();
  closure->PProc = PProc;
  closure->Src = &Src;
  closure->Dst = &Dst;
  PProc(0);
  closure->RVAL = PixelWeight<TFixed>(srcW, dstW);
  TSpans spans = MakeSpans(srcW, dstW);
  closure->FT = BoundaryWeights(spans, closure->RVAL);
  closure->TT = std::move(spans.TT);
  const auto beyond = std::upper_bound(closure->TT.begin() + 1, closure->TT.end(), srcW - 2);
  closure->VectorWidth = static_cast<int32_t>(beyond - (closure->TT.begin() + 1));
  ParallelFor(0, Dst.Height() - 1, [closure](int32_t first, int32_t last) { closure->Run(first, last); });
}

}  // namespace

void PixelAverageResize(const TBitmap& Src, TBitmap& Dst, bool LinearLight, const TProgressProc& PProc) {
  if (LinearLight) {
    PA1(Src, Dst, PProc);
  } else {
    PA2(Src, Dst, PProc);
  }
}

void PA1(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc) {
  const int32_t srcW = Src.Width(), dstW = Dst.Width();
  auto closure = std::make_shared<TPA1Closure>();
  closure->PProc = PProc;
  closure->Src = &Src;
  closure->Dst = &Dst;
  PProc(0);
  closure->RVAL = static_cast<double>(dstW) / srcW;
  TSpans spans = MakeSpans(srcW, dstW);
  closure->TT = std::move(spans.TT);
  closure->FT = std::move(spans.Fraction);
  ParallelFor(0, Dst.Height() - 1, [closure](int32_t first, int32_t last) { closure->Run(first, last); });
}

bool NeedsWideAverage(int32_t SrcW, int32_t DstW) {
  constexpr int64_t one = int64_t{1} << 21;
  const TSpans spans = MakeSpans(SrcW, DstW);
  const int32_t rval = PixelWeight<int32_t>(SrcW, DstW);
  const std::vector<int32_t> ft = BoundaryWeights(spans, rval);
  for (int32_t x = 0; x < DstW; ++x) {
    // The weights of the span as PA2 adds them: whole pixels, the left one less the part
    // before its boundary, the right one's part up to its boundary.
    const int64_t weights = int64_t{rval} * (spans.TT[x + 1] - spans.TT[x]) - ft[x] + ft[x + 1];
    if (255 * weights + one / 2 < 255 * one) return true;
  }
  return false;
}

void PA2(const TBitmap& Src, TBitmap& Dst, const TProgressProc& PProc) {
  if (NeedsWideAverage(Src.Width(), Dst.Width())) {
    RunPA2<int64_t>(Src, Dst, PProc);
  } else {
    RunPA2<int32_t>(Src, Dst, PProc);
  }
}

}  // namespace kestrune
