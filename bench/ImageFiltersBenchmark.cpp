// Every picture-changing filter and geometry routine, and the 32 -> 24-bit conversion, on a
// camera photograph of about 6000 x 4000, with one thread and with all processors, beside a
// single-threaded libjpeg-turbo decode of the same photo. Counter x_decode = time / the
// fastest of five decodes into a reused buffer. Each iteration works on a fresh copy, which
// is not timed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "bench/BenchBitmaps.h"
#include "bench/BenchPhotos.h"
#include "imaging/ImageFilters.h"
#include "platform/ParallelUtils.h"

namespace kestrune {
namespace {

using TClock = std::chrono::steady_clock;

// The shared 24-bit photograph is decoded once per process. Each routine benchmark copies it
// rather than changing it.
const TBitmap& BigPicture() { return bench::BigPhotoBitmap(); }

// The photograph as a decoder delivers it: 32 bits.
const TBitmap& BigPicture32() {
  // The conversion to 32 bits happens once. Because BM_Routine copies this picture each iteration,
  // SetPixelFormat/32to24 always starts from 32 bits.
  static const TBitmap picture = [] {
    TBitmap bitmap;
    bitmap.Assign(BigPicture());
    bitmap.SetPixelFormat(pf32bit);
    return bitmap;
  }();
  return picture;
}

// The photograph reduced to 16 grey levels as an 8-bit picture, for the 4-bit packing.
const TBitmap& SixteenGreys() {
  // The loop touches Width bytes per row, one per pixel, so it relies on MakeGrayscale leaving an
  // 8-bit picture. Shifting right by 4 maps 0..255 onto 0..15, for example 200 becomes 12.
  static const TBitmap picture = [] {
    TBitmap bitmap;
    bitmap.Assign(BigPicture());
    MakeGrayscale(&bitmap, 0);
    for (int y = 0; y < bitmap.Height(); ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      for (int x = 0; x < bitmap.Width(); ++x) row[x] >>= 4;
    }
    return bitmap;
  }();
  return picture;
}

// The untimed first decode sizes the buffer, so every timed decode reuses it, as the x_decode
// yardstick does.
void BM_JpegDecode(benchmark::State& state) {
  bench::TDecodedPicture decoded;
  bench::DecodeJpegBGR(bench::BigPhoto().Jpeg, decoded);
  for (auto _ : state) {
    bench::DecodeJpegBGR(bench::BigPhoto().Jpeg, decoded);
    benchmark::DoNotOptimize(decoded.Pixels.data());
  }
  // Items are pixels decoded: a 6000 x 4000 photo adds 24 000 000 per iteration.
  state.SetItemsProcessed(state.iterations() * int64_t{decoded.Width} * decoded.Height);
  state.SetLabel(bench::BigPhoto().Name + " " + std::to_string(decoded.Width) + "x" + std::to_string(decoded.Height));
}

using TRoutine = std::function<void(TBitmap*)>;

// The copy is made while timing is paused. Elapsed then sums steady-clock time around the Routine
// call alone. x_decode is the mean of that time over the best decode, for example 0.15 s / 0.10 s
// = 1.5.
void BM_Routine(benchmark::State& state, const TBitmap& (*Source)(), TRoutine Routine, int threads) {
  const TBitmap& source = Source();
  // The thread count is set for this benchmark only. It is set back to 0 after the loop, before
  // the next benchmark sets its own.
  SetThreadCount(threads);
  TClock::duration elapsed{};
  for (auto _ : state) {
    state.PauseTiming();
    TBitmap bitmap;
    bitmap.Assign(source);
    state.ResumeTiming();
    const auto start = TClock::now();
    Routine(&bitmap);
    elapsed += TClock::now() - start;
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  SetThreadCount(0);
  // Items count the source's pixels, not the result's, so Rotate/90 and TrimWithColor count the
  // same as the source.
  state.SetItemsProcessed(state.iterations() * int64_t{source.Width()} * source.Height());
  const double seconds = std::chrono::duration<double>(elapsed).count() / static_cast<double>(state.iterations());
  state.counters["x_decode"] = seconds / bench::BigPhotoDecodeSeconds();
}

void RegisterAll() {
  benchmark::RegisterBenchmark("JpegDecode/threads:1", BM_JpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
  struct TNamed {
    const char* Name;
    const TBitmap& (*Source)();
    TRoutine Routine;
  };
  // Each entry names the routine, picks the picture it starts from and wraps the call. The
  // TrimWithColor rectangle reaches 100 pixels past every edge, for example {-100, -100, 6100,
  // 4100} for 6000 x 4000.
  const TNamed routines[] = {
      {"SetPixelFormat/32to24", BigPicture32, [](TBitmap* b) { b->SetPixelFormat(pf24bit); }},
      {"ContrastFix/1.2", BigPicture, [](TBitmap* b) { ContrastFix(b, 1.2); }},
      {"GammaFix/1.8", BigPicture, [](TBitmap* b) { GammaFix(b, 1.8); }},
      {"White/230", BigPicture, [](TBitmap* b) { White(b, 230); }},
      {"LMap/0=0,128=160,255=255", BigPicture, [](TBitmap* b) { LMap(b, "0=0,128=160,255=255"); }},
      {"Normalize/10-245", BigPicture, [](TBitmap* b) { Normalize(b, 10, 245); }},
      {"MakeGrayscale/BT601", BigPicture, [](TBitmap* b) { MakeGrayscale(b, 0); }},
      {"TurnOver", BigPicture, [](TBitmap* b) { TurnOver(b); }},
      {"Rotate/90", BigPicture, [](TBitmap* b) { Rotate(b, 90); }},
      {"Rotate/180", BigPicture, [](TBitmap* b) { Rotate(b, 180); }},
      {"Rotate/270", BigPicture, [](TBitmap* b) { Rotate(b, 270); }},
      {"LumaFix/10-240", BigPicture, [](TBitmap* b) { LumaFix(b, 10, 240); }},
      {"Clean/24r1+12r2", BigPicture,
       [](TBitmap* b) {
         // Both passes run on the same copy and are timed together. The two Clean entries below
         // time each pass alone.
         Clean(b, 24, 1);
         Clean(b, 12, 2);
       }},
      {"Clean/24r1", BigPicture, [](TBitmap* b) { Clean(b, 24, 1); }},
      {"Clean/12r2", BigPicture, [](TBitmap* b) { Clean(b, 12, 2); }},
      {"Sharpen/61", BigPicture, [](TBitmap* b) { Sharpen(b, 61); }},
      {"TrimWithColor/border100", BigPicture,
       [](TBitmap* b) { TrimWithColor(b, {-100, -100, b->Width() + 100, b->Height() + 100}, {0, 0, 0}); }},
      {"AutoIndex/photo", BigPicture,
       [](TBitmap* b) {
         bool isGray = false;
         AutoIndex(b, isGray);
       }},
      {"AutoIndex/16greys", SixteenGreys,
       [](TBitmap* b) {
         bool isGray = false;
         AutoIndex(b, isGray);
       }},
      {"ConvertTo4Bit/16greys", SixteenGreys, [](TBitmap* b) { ConvertTo4Bit(b); }},
  };
  // On a machine with one processor both values are 1, so every routine is registered twice under
  // the same name.
  for (const int threads : {1, GetProcessorCount()}) {
    for (const TNamed& r : routines) {
      const std::string name = std::string(r.Name) + "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(name.c_str(), BM_Routine, r.Source, r.Routine, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The benchmarks exist only once RegisterAll has run, so it must come before
  // RunSpecifiedBenchmarks.
  kestrune::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
