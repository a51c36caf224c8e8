// The two-pass resize on a camera photograph of about 6000 x 4000, with one thread and
// with all processors, beside a single-threaded libjpeg-turbo decode of the same photo
// (LongPassBenchmark has the pictures far longer than any photograph).
// Counters: x_decode = time / the fastest of five decodes into a reused buffer.
// By default freed pictures stay with the allocator, as in a long batch run, so the times
// show the work and not the page faults of fresh memory (which cost more than a pass on
// some virtual machines). With KESTRUNE_BENCH_PEAK=1 every large block comes from the
// system and goes back to it, so each picture faults in afresh, and two more counters
// appear: peak_extra_MB = resident memory that a Stretch added at its peak above the source
// picture; two_pictures_extra_MB = the same for two pictures at a time (a step's input and
// output).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchBitmaps.h"
#include "bench/BenchMemory.h"
#include "bench/BenchPhotos.h"
#include "imaging/ImageFunctions.h"
#include "imaging/ImageStretcher.h"
#include "imaging/ImageStretcherPasses.h"
#include "platform/ParallelUtils.h"

namespace kestrune {
namespace {

const bench::TBigPhoto& Photo() { return bench::BigPhoto(); }

const TBitmap& BigPicture() { return bench::BigPhotoBitmap(); }

// 1000 x 667 made from the photograph, for the enlargements.
const TBitmap& SmallPicture() {
  static const TBitmap picture = [] {
    TBitmap bitmap;
    bitmap.Assign(BigPicture());
    Stretch(&bitmap, 1000, 667, {0x24, true}, {});
    return bitmap;
  }();
  return picture;
}

bool MeasurePeak() {
  const char* value = std::getenv("KESTRUNE_BENCH_PEAK");
  return value != nullptr && std::string(value) == "1";
}

using TClock = std::chrono::steady_clock;

void SetDecodeRatio(benchmark::State& state, TClock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count() / static_cast<double>(state.iterations());
  state.counters["x_decode"] = seconds / bench::BigPhotoDecodeSeconds();
}

void BM_JpegDecode(benchmark::State& state) {
  bench::TDecodedPicture decoded;
  bench::DecodeJpegBGR(Photo().Jpeg, decoded);
  for (auto _ : state) {
    bench::DecodeJpegBGR(Photo().Jpeg, decoded);
    benchmark::DoNotOptimize(decoded.Pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{decoded.Width} * decoded.Height);
  state.SetLabel(Photo().Name + " " + std::to_string(decoded.Width) + "x" + std::to_string(decoded.Height));
}

// The same decode into a new picture each time, as a loader makes it.
void BM_JpegDecodeFresh(benchmark::State& state) {
  for (auto _ : state) {
    bench::TDecodedPicture decoded;
    bench::DecodeJpegBGR(Photo().Jpeg, decoded);
    benchmark::DoNotOptimize(decoded.Pixels.data());
  }
}

struct TStretchCase {
  const TBitmap& (*Source)();
  int NewWidth;
  int NewHeight;
  int Method;
  int Linearized;
};

void BM_Stretch(benchmark::State& state, TStretchCase c, int threads) {
  const TBitmap& source = c.Source();
  SetThreadCount(threads);
  int64_t peakExtra = 0;
  TClock::duration elapsed{};
  for (auto _ : state) {
    state.PauseTiming();
    TBitmap bitmap;
    bitmap.Assign(source);
    bench::ResetPeakMemory();
    const int64_t before = bench::StatusBytes("VmRSS:");
    state.ResumeTiming();
    const auto start = TClock::now();
    Stretch(&bitmap, c.NewWidth, c.NewHeight, {c.Method, c.Linearized == 1}, {});
    elapsed += TClock::now() - start;
    state.PauseTiming();
    peakExtra = std::max(peakExtra, bench::StatusBytes("VmHWM:") - before);
    state.ResumeTiming();
  }
  SetThreadCount(0);
  // The two pictures of each step: its input and the temporary it fills.
  const int64_t pictures[] = {
      RowBytesFor(source.Width(), pf24bit) * source.Height(), RowBytesFor(c.NewWidth, pf24bit) * source.Height(),
      RowBytesFor(source.Height(), pf24bit) * c.NewWidth, RowBytesFor(c.NewHeight, pf24bit) * c.NewWidth,
      RowBytesFor(c.NewWidth, pf24bit) * c.NewHeight};
  int64_t allowed = 0;
  for (int step = 0; step < 4; ++step) allowed = std::max(allowed, pictures[step] + pictures[step + 1] - pictures[0]);
  if (MeasurePeak()) {
    state.counters["peak_extra_MB"] = static_cast<double>(peakExtra) / 1e6;
    state.counters["two_pictures_extra_MB"] = static_cast<double>(allowed) / 1e6;
  }
  state.SetItemsProcessed(state.iterations() * int64_t{source.Width()} * source.Height());
  SetDecodeRatio(state, elapsed);
}

// The first, horizontal pass alone, on the whole photograph: the part that runs in parallel.
// NewWidth 0: half the photograph's width, where every span ends on a pixel's edge as in
// reductions to a half.
void BM_Pass(benchmark::State& state, TResizePass pass, int linearized, int newWidth, int threads) {
  const TBitmap& source = BigPicture();
  SetThreadCount(threads);
  TBitmap dst(newWidth == 0 ? source.Width() / 2 : newWidth, source.Height(), pf24bit);
  const auto start = TClock::now();
  for (auto _ : state) pass(source, dst, linearized == 1, NullProgress);
  const TClock::duration elapsed = TClock::now() - start;
  SetThreadCount(0);
  state.SetItemsProcessed(state.iterations() * int64_t{source.Width()} * source.Height());
  SetDecodeRatio(state, elapsed);
}

void RegisterAll() {
  const int all = GetProcessorCount();
  benchmark::RegisterBenchmark("JpegDecode/threads:1", BM_JpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("JpegDecodeFreshOutput/threads:1", BM_JpegDecodeFresh)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  struct TNamed {
    const char* Name;
    TStretchCase Case;
  };
  const TNamed stretches[] = {
      {"Reduce1600x1067/AreaAverageLinear", {BigPicture, 1600, 1067, 0x24, 1}},
      {"Reduce1600x1067/AreaAverageStored", {BigPicture, 1600, 1067, 0x24, 0}},
      {"Reduce1600x1067/Lanczos3Linear", {BigPicture, 1600, 1067, 0x44, 1}},
      {"Reduce1600x1067/Lanczos3Stored", {BigPicture, 1600, 1067, 0x44, 0}},
      {"Reduce1600x1067/Nearest", {BigPicture, 1600, 1067, 0x11, 1}},
      {"Reduce1237x811/AreaAverageLinear", {BigPicture, 1237, 811, 0x24, 1}},
      {"Reduce1237x811/Lanczos3Linear", {BigPicture, 1237, 811, 0x44, 1}},
      {"Enlarge1000x667to2000x1333/Lanczos3", {SmallPicture, 2000, 1333, 0x44, 1}},
      {"Enlarge1000x667to2000x1333/Linear", {SmallPicture, 2000, 1333, 0x42, 1}},
  };
  for (int threads : {1, all}) {
    for (const TNamed& s : stretches) {
      const std::string name = std::string("Stretch/") + s.Name + "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(name.c_str(), BM_Stretch, s.Case, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  struct TNamedPass {
    const char* Name;
    TResizePass Pass;
    int Linearized;
  };
  const TNamedPass passes[] = {
      {"PA1", PixelAverageResize, 1},
      {"PA2", PixelAverageResize, 0},
      {"LanczosResize1_3", Lanczos3Resize, 1},
      {"LanczosResize2_3", Lanczos3Resize, 0},
  };
  for (int threads : {1, all}) {
    for (const TNamedPass& p : passes) {
      const std::string name = std::string("FirstPassTo1600/") + p.Name + "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(name.c_str(), BM_Pass, p.Pass, p.Linearized, 1600, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  for (const TNamedPass& p : passes) {
    const std::string name = std::string("FirstPassToHalf/") + p.Name + "/threads:1";
    benchmark::RegisterBenchmark(name.c_str(), BM_Pass, p.Pass, p.Linearized, 0, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  if (kestrune::MeasurePeak()) {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
  } else {
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  benchmark::Initialize(&argc, argv);
  kestrune::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
