#pragma once
// The benchmark photographs: real camera pictures that bench/photos.sh fetches and checks,
// "the big photo" (a camera JPEG of about 6000 x 4000, else the largest one) and a
// single-threaded libjpeg-turbo decode as the yardstick. Header-only, for bench/ alone.

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace kestrune::bench {

struct TJpegSize {
  int Width = 0;
  int Height = 0;
};

// A decoded picture: Height rows of Width pixels in the order B, G, R, no padding.
struct TDecodedPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;
};

struct TBigPhoto {
  std::string Name;  // file name, or "synthetic" for the fallback picture
  std::vector<uint8_t> Jpeg;
  TJpegSize Size;
};

inline std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Width and height from the frame header; 0 x 0 when the data has none.
inline TJpegSize JpegSize(const std::vector<uint8_t>& data) {
  size_t i = 2;
  while (i + 9 < data.size()) {
    if (data[i] != 0xFF) return {};
    if (data[i + 1] == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    const uint8_t marker = data[i + 1];
    const size_t length = size_t{data[i + 2]} << 8 | data[i + 3];
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) return {data[i + 7] << 8 | data[i + 8], data[i + 5] << 8 | data[i + 6]};
    i += 2 + length;
  }
  return {};
}

// The folder of checked photographs; photos.sh fetches them the first time. Empty when
// they cannot be had (no network, no apt-get).
inline std::filesystem::path PhotosFolder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path script = std::filesystem::path(KESTRUNE_BENCH_DIR) / "photos.sh";
    std::string command = "'" + script.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::filesystem::path();
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    if (pclose(pipe) != 0) return std::filesystem::path();
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return std::filesystem::path(output);
  }();
  return folder;
}

// Every photograph of the folder, by name.
inline std::vector<std::filesystem::path> CameraPhotos() {
  std::vector<std::filesystem::path> photos;
  const std::filesystem::path folder = PhotosFolder();
  if (folder.empty()) return photos;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  return photos;
}

namespace detail {

struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

inline void JumpOnError(j_common_ptr info) { std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1); }

// Plain data only between setjmp and longjmp: no destructor may be skipped.
inline bool DecodeBGR(const uint8_t* data, size_t size, TDecodedPicture* out) {
  jpeg_decompress_struct info;
  TJpegError error;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JumpOnError;
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  if (out->Width != static_cast<int>(info.output_width) || out->Height != static_cast<int>(info.output_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->Pixels.data() + size_t{info.output_scanline} * info.output_width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

inline bool EncodeBGR(const TDecodedPicture& picture, int quality, std::vector<uint8_t>* jpeg) {
  jpeg_compress_struct info;
  TJpegError error;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JumpOnError;
  if (setjmp(error.Jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(picture.Width);
  info.image_height = static_cast<JDIMENSION>(picture.Height);
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(picture.Pixels.data()) + size_t{info.next_scanline} * picture.Width * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  jpeg->assign(buffer, buffer + size);
  std::free(buffer);
  return true;
}

// Smooth colour fields, a few hard edges and fine grain, the same on every run: the
// nearest to a photograph that needs no file.
inline TDecodedPicture SyntheticPhoto(int width, int height) {
  TDecodedPicture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = picture.Pixels.data() + size_t(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = static_cast<int>(seed >> 28) - 8;
      const int band = ((x / 397 + y / 283) & 1) * 40;
      const int base[3] = {(x * 160 / width) + band, (y * 180 / height) + 30, ((x + y) * 120 / (width + height)) + 90};
      for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<uint8_t>(std::clamp(base[c] + grain, 0, 255));
    }
  }
  return picture;
}

}  // namespace detail

// Decodes with libjpeg-turbo on the calling thread, reusing out's buffer when its size
// fits. False for data that is not a JPEG.
inline bool DecodeJpegBGR(const std::vector<uint8_t>& jpeg, TDecodedPicture& out) {
  const TJpegSize size = JpegSize(jpeg);
  if (size.Width <= 0 || size.Height <= 0) return false;
  if (out.Width != size.Width || out.Height != size.Height) {
    out.Width = size.Width;
    out.Height = size.Height;
    out.Pixels.assign(size_t(size.Width) * size.Height * 3, 0);
  }
  return detail::DecodeBGR(jpeg.data(), jpeg.size(), &out);
}

// A camera JPEG of about 6000 x 4000 (the one nearest to 24 megapixels within a quarter of
// it), else the largest camera JPEG, read once. Without photographs: a synthetic
// 6000 x 4000 picture, encoded once.
inline const TBigPhoto& BigPhoto() {
  static const TBigPhoto photo = [] {
    // Lower is better: photos near the target first, then the others, the larger first.
    const auto rank = [](TJpegSize size) {
      constexpr int64_t target = int64_t{6000} * 4000;
      const int64_t pixels = int64_t{size.Width} * size.Height;
      const int64_t distance = std::llabs(pixels - target);
      return distance <= target / 4 ? distance : (int64_t{1} << 40) - pixels;
    };
    TBigPhoto best;
    int64_t bestRank = -1;
    for (const auto& path : CameraPhotos()) {
      std::vector<uint8_t> data = ReadWholeFile(path);
      const TJpegSize size = JpegSize(data);
      if (size.Width <= 0 || size.Height <= 0) continue;
      if (bestRank < 0 || rank(size) < bestRank) {
        bestRank = rank(size);
        best = {path.filename().string(), std::move(data), size};
      }
    }
    if (bestRank < 0) {
      const TDecodedPicture picture = detail::SyntheticPhoto(6000, 4000);
      best.Name = "synthetic";
      best.Size = {picture.Width, picture.Height};
      detail::EncodeBGR(picture, 90, &best.Jpeg);
    }
    return best;
  }();
  return photo;
}

// The fastest of five decodes of the big photograph into a reused buffer, in seconds,
// measured once per process: the yardstick of the x_decode counters.
inline double BigPhotoDecodeSeconds() {
  static const double seconds = [] {
    TDecodedPicture decoded;
    DecodeJpegBGR(BigPhoto().Jpeg, decoded);
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      DecodeJpegBGR(BigPhoto().Jpeg, decoded);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  }();
  return seconds;
}

}  // namespace kestrune::bench
