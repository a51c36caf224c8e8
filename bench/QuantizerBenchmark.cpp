// Colour quantisation of a camera photograph of about 6000 x 4000 to 256 and 16 colours with
// error diffusion, on 1 thread and on all processors, beside the single-threaded JPEG decode
// of the same photograph. Counters: x_decode = time / the fastest of five decodes into a
// reused buffer; PSNR of each result.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bench/BenchBitmaps.h"
#include "bench/BenchPhotos.h"
#include "imaging/ImageColorQuantizer.h"
#include "imaging/ImageTypes.h"
#include "platform/ParallelUtils.h"

namespace kestrune {
namespace {

const bench::TBigPhoto& Photo() { return bench::BigPhoto(); }

// The photograph decoded, pf24bit.
const TBitmap& Source() { return bench::BigPhotoBitmap(); }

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
  bench::TDecodedPicture decoded;
  for (auto _ : state) {
    if (!bench::DecodeJpegBGR(Photo().Jpeg, decoded)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded.Pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{Photo().Size.Width} * Photo().Size.Height);
  state.SetLabel(Photo().Name);
}

// Arguments: colours, threads (0: one per processor).
void BM_QuantizeColors(benchmark::State& state) {
  const TBitmap& source = Source();
  const double decodeSeconds = bench::BigPhotoDecodeSeconds();
  SetThreadCount(static_cast<int32_t>(state.range(1)));
  const int colors = static_cast<int>(state.range(0));
  TBitmap bitmap;
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    bitmap.Assign(source);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    QuantizeColors(bitmap, colors, true);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  SetThreadCount(0);
  state.SetItemsProcessed(state.iterations() * int64_t{source.Width()} * source.Height());
  state.counters["x_decode"] = seconds / static_cast<double>(state.iterations()) / decodeSeconds;
  state.counters["PSNR_dB"] = PeakSignalToNoise(source, bitmap);
  state.SetLabel(Photo().Name);
}

BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QuantizeColors)
    ->ArgNames({"colors", "threads"})
    ->Args({256, 1})
    ->Args({256, 0})
    ->Args({16, 1})
    ->Args({16, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
}  // namespace kestrune

BENCHMARK_MAIN();
