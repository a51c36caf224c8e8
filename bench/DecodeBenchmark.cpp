// Loading the big camera photograph through the standard loader (file read, decode, the
// EXIF values of a .jpg name) beside libjpeg-turbo decoding the same data straight into a
// reused buffer, the yardstick of the resize benchmark. Both on one thread. The loader
// writes 24 bits, as a run whose first step converts to 24 bits asks for, into fresh memory
// as for the first file of a run, or into the memory that the file before gave back, as for
// the tenth. Times are the thread's processor time, the kernel's page faults included, so
// that other work on a shared machine counts less. Compare in one run with
//   DecodeBenchmark --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bench/BenchPhotos.h"
#include "imageio/ImageLoader.h"
#include "platform/ReusedMemory.h"

namespace kestrune {
namespace {

// The photograph as a file under a .jpg name, written once.
const std::string& PhotoFile() {
  static const std::string path = [] {
    const auto& photo = bench::BigPhoto();
    const auto file = std::filesystem::temp_directory_path() / ("kestrune-decode-" + std::to_string(getpid()) + ".jpg");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(photo.Jpeg.data()),
                                                static_cast<std::streamsize>(photo.Jpeg.size()));
    return file.string();
  }();
  return path;
}

void SetLabel(benchmark::State& state) {
  const auto& photo = bench::BigPhoto();
  state.SetLabel(photo.Name + " " + std::to_string(photo.Size.Width) + "x" + std::to_string(photo.Size.Height));
  state.SetItemsProcessed(state.iterations() * int64_t{photo.Size.Width} * photo.Size.Height);
}

bool Load(const std::string& path, TBitmap& bitmap) {
  TProcInfo info;
  info.Name = path;
  return LoadStandardImage(info, bitmap, nullptr, pf24bit);
}

void BM_LoadFirstFileOfRun(benchmark::State& state) {
  const std::string& path = PhotoFile();
  for (auto _ : state) {
    state.PauseTiming();
    ReleaseIdleMemory();  // the end of the run before
    state.ResumeTiming();
    TBitmap bitmap;
    if (!Load(path, bitmap)) state.SkipWithError("the photograph does not decode");
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  SetLabel(state);
}

void BM_LoadTenthFileOfRun(benchmark::State& state) {
  const std::string& path = PhotoFile();
  for (auto _ : state) {
    TBitmap bitmap;
    if (!Load(path, bitmap)) state.SkipWithError("the photograph does not decode");
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  SetLabel(state);
}

void BM_LibjpegTurboIntoMemory(benchmark::State& state) {
  const auto& photo = bench::BigPhoto();
  bench::TDecodedPicture picture;
  for (auto _ : state) {
    if (!bench::DecodeJpegBGR(photo.Jpeg, picture)) state.SkipWithError("the photograph does not decode");
    benchmark::DoNotOptimize(picture.Pixels.data());
  }
  SetLabel(state);
}

// The same decode with a new buffer for every picture, as a loader must have: shows what
// the fresh memory costs on this machine.
void BM_LibjpegTurboIntoNewMemory(benchmark::State& state) {
  const auto& photo = bench::BigPhoto();
  for (auto _ : state) {
    bench::TDecodedPicture picture;
    if (!bench::DecodeJpegBGR(photo.Jpeg, picture)) state.SkipWithError("the photograph does not decode");
    benchmark::DoNotOptimize(picture.Pixels.data());
  }
  SetLabel(state);
}

BENCHMARK(BM_LoadFirstFileOfRun)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_LoadTenthFileOfRun)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_LibjpegTurboIntoMemory)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_LibjpegTurboIntoNewMemory)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove(kestrune::PhotoFile());
  benchmark::Shutdown();
  return 0;
}
