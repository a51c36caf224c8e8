// Resizes of pictures whose long side is far beyond any photograph's to a few pixels, on all
// processors: 4 000 000 x 8 of noise to 4 x 8, and 200 000 000 x 1 of grey noise to 4 x 1,
// by Lanczos 3 and by the area average, both in linear light. Counters: the time of the
// Stretch call; process_cpu_s = processor time of all threads per call, which a loaded
// machine changes less than the time; peak_extra_MB = resident memory that it added at its
// peak above the source picture. Every large block comes from the system and goes back to it, so that the
// peak shows what the passes take. Needs about 1.3 GB for the longest picture; compare
// Lanczos with the area average within one run:
//   LongPassBenchmark --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "bench/BenchMemory.h"
#include "imaging/ImageStretcher.h"
#include "platform/Bitmap.h"

namespace kestrune {
namespace {

// Processor time of every thread of the process so far, in seconds.
double ProcessSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Noise, the same in all three channels when grey.
TBitmap NoisePicture(int32_t width, int32_t height, bool grey) {
  TBitmap bitmap(width, height, pf24bit);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int64_t i = 0; i < int64_t{width} * 3; i += grey ? 3 : 1) {
      seed = seed * 1664525 + 1013904223;
      const auto value = static_cast<uint8_t>(seed >> 24);
      std::fill(row + i, row + i + (grey ? 3 : 1), value);
    }
  }
  return bitmap;
}

const TBitmap& LongRows() {
  static const TBitmap picture = NoisePicture(4000000, 8, false);
  return picture;
}

const TBitmap& LongestRow() {
  static const TBitmap picture = NoisePicture(200000000, 1, true);
  return picture;
}

void BM_LongStretch(benchmark::State& state, const TBitmap& (*source)(), int32_t newWidth, int32_t newHeight,
                    int32_t method) {
  const TBitmap& picture = source();
  int64_t peakExtra = 0;
  double processSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TBitmap bitmap;
    bitmap.Assign(picture);
    bench::ResetPeakMemory();
    const int64_t before = bench::StatusBytes("VmRSS:");
    const double start = ProcessSeconds();
    state.ResumeTiming();
    Stretch(&bitmap, newWidth, newHeight, {method, true}, {});
    state.PauseTiming();
    processSeconds += ProcessSeconds() - start;
    peakExtra = std::max(peakExtra, bench::StatusBytes("VmHWM:") - before);
    state.ResumeTiming();
  }
  state.counters["process_cpu_s"] = processSeconds / static_cast<double>(state.iterations());
  state.counters["peak_extra_MB"] = static_cast<double>(peakExtra) / 1e6;
  state.SetItemsProcessed(state.iterations() * int64_t{picture.Width()} * picture.Height());
}

void RegisterAll() {
  struct TCase {
    const char* Name;
    const TBitmap& (*Source)();
    int32_t NewWidth;
    int32_t NewHeight;
    int32_t Method;
  };
  const TCase cases[] = {
      {"Reduce4000000x8to4x8/AreaAverageLinear", LongRows, 4, 8, 0x24},
      {"Reduce4000000x8to4x8/Lanczos3Linear", LongRows, 4, 8, 0x44},
      {"Reduce200000000x1to4x1/AreaAverageLinear", LongestRow, 4, 1, 0x24},
      {"Reduce200000000x1to4x1/Lanczos3Linear", LongestRow, 4, 1, 0x44},
  };
  for (const TCase& c : cases) {
    benchmark::RegisterBenchmark(c.Name, BM_LongStretch, c.Source, c.NewWidth, c.NewHeight, c.Method)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  benchmark::Initialize(&argc, argv);
  kestrune::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
