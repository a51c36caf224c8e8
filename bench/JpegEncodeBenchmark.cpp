// Encoding the big photograph as JPEG quality 80: through SaveImage, through libjpeg called
// the way cjpeg calls it, and libjpeg-turbo's own cjpeg run on the same pixels as a PPM.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/BenchBitmaps.h"
#include "bench/BenchPhotos.h"
#include "imageio/ImageSaver.h"

// posix_spawnp receives this process's environment, PATH included, so cjpeg is found as a shell
// would find it.
extern char** environ;

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// All three encoders use the same quality, so their times compare like with like.
constexpr int Quality = 80;

// The photo is decoded once into B, G, R rows. Abort stops the process rather than letting a
// benchmark run on an empty picture.
const bench::TDecodedPicture& Photo() {
  static const bench::TDecodedPicture picture = [] {
    bench::TDecodedPicture decoded;
    if (!bench::DecodeJpegBGR(bench::BigPhoto().Jpeg, decoded)) std::abort();
    return decoded;
  }();
  return picture;
}

const TBitmap& PhotoBitmap() { return bench::BigPhotoBitmap(); }

// The photo's pixels in file order R, G, B, as a PPM holds them.
const std::vector<uint8_t>& PhotoRGB() {
  static const std::vector<uint8_t> rgb = [] {
    std::vector<uint8_t> out(Photo().Pixels);
    // Swapping bytes 0 and 2 of each triple turns B, G, R into R, G, B, for example (10, 20, 30)
    // becomes (30, 20, 10). The bound i + 2 < size stops at the last whole triple.
    for (size_t i = 0; i + 2 < out.size(); i += 3) std::swap(out[i], out[i + 2]);
    return out;
  }();
  return rgb;
}

const fs::path& WorkFolder() {
  static const fs::path folder = [] {
    // The process id in the name keeps concurrent runs apart. main removes the whole folder at
    // exit.
    fs::path path = fs::temp_directory_path() / ("kestrune-jpeg-bench-" + std::to_string(::getpid()));
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

// This is called after the loop, when the iteration count is final.
void SetCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * int64_t{Photo().Width} * Photo().Height);
  state.SetLabel(bench::BigPhoto().Name + " " + std::to_string(Photo().Width) + "x" + std::to_string(Photo().Height));
}

void BM_SaveImageJpeg(benchmark::State& state) {
  TBitmap bitmap;
  // The copy is taken once, outside the loop. Each iteration saves it to the same name,
  // overwriting the file before.
  bitmap.Assign(PhotoBitmap());
  const std::string name = (WorkFolder() / "saveimage.jpg").string();
  TSaveOptions options;
  options.JpegQuality = Quality;
  for (auto _ : state) {
    if (SaveImage(name, bitmap, options) != srSaved) state.SkipWithError("SaveImage failed");
  }
  SetCounters(state);
}
BENCHMARK(BM_SaveImageJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// What cjpeg does once it has read the PPM: RGB rows, default parameters, quality with
// baseline tables, standard output to a file.
void BM_LibjpegLikeCjpeg(benchmark::State& state) {
  const std::vector<uint8_t>& rgb = PhotoRGB();
  const int width = Photo().Width, height = Photo().Height;
  const std::string name = (WorkFolder() / "libjpeg.jpg").string();
  for (auto _ : state) {
    // Every iteration opens the file and builds a new compressor, as one cjpeg run would. Only the
    // standard error manager is set, so a libjpeg error goes through its default error_exit.
    std::FILE* out = std::fopen(name.c_str(), "wb");
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // TRUE forces baseline-compatible quantization tables, as cjpeg does by default.
    jpeg_set_quality(&info, Quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      // libjpeg only reads the row. The const_cast exists because JSAMPROW is a non-const pointer.
      JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + size_t{info.next_scanline} * width * 3;
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
  }
  SetCounters(state);
}
BENCHMARK(BM_LibjpegLikeCjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program itself, on a PPM of the same pixels: its time includes reading the PPM.
void BM_CjpegCommand(benchmark::State& state) {
  const fs::path ppm = WorkFolder() / "photo.ppm";
  // The PPM is written only if absent, so repeated runs within the process reuse it. Its header
  // looks like "P6\n6000 4000\n255\n", followed by the raw RGB bytes.
  if (!fs::exists(ppm)) {
    std::FILE* out = std::fopen(ppm.c_str(), "wb");
    std::fprintf(out, "P6\n%d %d\n255\n", Photo().Width, Photo().Height);
    std::fwrite(PhotoRGB().data(), 1, PhotoRGB().size(), out);
    std::fclose(out);
  }
  const std::string output = (WorkFolder() / "cjpeg.jpg").string();
  const std::string quality = std::to_string(Quality);
  std::vector<std::string> args = {"cjpeg", "-quality", quality, "-outfile", output, ppm.string()};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay alive and unchanged while argv is
  // used.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t child = 0;
    // A nonzero result means no process started. The break ends the loop, so the skip is reported
    // once.
    if (posix_spawnp(&child, "cjpeg", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cjpeg is not installed (Debian package libjpeg-turbo-progs)");
      break;
    }
    int status = 0;
    // Waiting inside the loop puts cjpeg's whole run, from start to exit, in each iteration's
    // time.
    waitpid(child, &status, 0);
    // A signal or a nonzero exit status counts as a failed run.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("cjpeg failed");
      break;
    }
  }
  SetCounters(state);
}
BENCHMARK(BM_CjpegCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // This deletes the folder with the three outputs and the PPM after the benchmarks finish.
  std::filesystem::remove_all(kestrune::WorkFolder());
  return 0;
}
