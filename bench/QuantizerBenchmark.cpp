// Colour quantisation of a 3000 x 2000 photograph to 256 and 16 colours with error diffusion,
// beside the single-threaded JPEG decode of the same picture; PSNR of each result as a counter.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>

#include "bench/BenchPhotos.h"
#include "imaging/ImageColorQuantizer.h"
#include "imaging/ImageTypes.h"

namespace kestrune {
namespace {

constexpr int PictureWidth = 3000;
constexpr int PictureHeight = 2000;

// Each output pixel is the mean of the source block it covers.
bench::TDecodedPicture BoxAverage(const bench::TDecodedPicture& source, int width, int height) {
  bench::TDecodedPicture result{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    const int64_t y0 = int64_t{y} * source.Height / height;
    const int64_t y1 = std::max(y0 + 1, int64_t{y + 1} * source.Height / height);
    for (int x = 0; x < width; ++x) {
      const int64_t x0 = int64_t{x} * source.Width / width;
      const int64_t x1 = std::max(x0 + 1, int64_t{x + 1} * source.Width / width);
      uint64_t sum[3] = {0, 0, 0};
      for (int64_t sy = y0; sy < y1; ++sy) {
        const uint8_t* row = source.Pixels.data() + (sy * source.Width + x0) * 3;
        for (int64_t sx = x0; sx < x1; ++sx, row += 3) {
          for (int c = 0; c < 3; ++c) sum[c] += row[c];
        }
      }
      const uint64_t area = uint64_t(y1 - y0) * uint64_t(x1 - x0);
      for (int c = 0; c < 3; ++c) {
        result.Pixels[(size_t(y) * width + x) * 3 + c] = static_cast<uint8_t>((sum[c] + area / 2) / area);
      }
    }
  }
  return result;
}

struct TBenchPicture {
  std::string Name;
  std::vector<uint8_t> Jpeg;  // the 3000 x 2000 picture, encoded
  TBitmap Source;             // the same picture decoded, pf24bit
};

const TBenchPicture& Picture() {
  static const TBenchPicture picture = [] {
    TBenchPicture result;
    const bench::TBigPhoto& photo = bench::BigPhoto();
    bench::TDecodedPicture big;
    if (!bench::DecodeJpegBGR(photo.Jpeg, big)) std::abort();
    result.Name = photo.Name;
    bench::detail::EncodeBGR(BoxAverage(big, PictureWidth, PictureHeight), 92, &result.Jpeg);
    bench::TDecodedPicture decoded;
    if (!bench::DecodeJpegBGR(result.Jpeg, decoded)) std::abort();
    result.Source = TBitmap(decoded.Width, decoded.Height, pf24bit);
    for (int y = 0; y < decoded.Height; ++y) {
      std::memcpy(result.Source.ScanLine(y), decoded.Pixels.data() + size_t(y) * decoded.Width * 3,
                  size_t(decoded.Width) * 3);
    }
    return result;
  }();
  return picture;
}

double PeakSignalToNoise(const TBitmap& source, const TBitmap& result) {
  const TPalette& palette = result.Palette();
  double squares = 0.0;
  for (int y = 0; y < source.Height(); ++y) {
    const TRGBTriple* from = RGBRow(source, y);
    const uint8_t* indices = result.ScanLine(y);
    for (int x = 0; x < source.Width(); ++x) {
      const TByteQuad entry = palette[indices[x]];
      const int db = entry.B - from[x].B, dg = entry.G - from[x].G, dr = entry.R - from[x].R;
      squares += db * db + dg * dg + dr * dr;
    }
  }
  const double mse = squares / (3.0 * source.Width() * source.Height());
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

void BM_JpegDecode(benchmark::State& state) {
  const TBenchPicture& picture = Picture();
  bench::TDecodedPicture decoded;
  for (auto _ : state) {
    if (!bench::DecodeJpegBGR(picture.Jpeg, decoded)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded.Pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * PictureWidth * PictureHeight);
  state.SetLabel(picture.Name);
}

void BM_QuantizeColors(benchmark::State& state) {
  const TBenchPicture& picture = Picture();
  const int colors = static_cast<int>(state.range(0));
  TBitmap bitmap;
  for (auto _ : state) {
    state.PauseTiming();
    bitmap.Assign(picture.Source);
    state.ResumeTiming();
    QuantizeColors(bitmap, colors, true);
  }
  state.SetItemsProcessed(state.iterations() * PictureWidth * PictureHeight);
  state.counters["PSNR_dB"] = PeakSignalToNoise(picture.Source, bitmap);
  state.SetLabel(picture.Name);
}

BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QuantizeColors)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace kestrune

BENCHMARK_MAIN();
