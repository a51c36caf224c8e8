/*
 * Gives the decoder tests paths under the KESTRUNE_TEST_DATA folder, whole-file reads, a sorted
 * folder listing and a decode wrapper that returns an optional bitmap. ReadPnm builds 32-bit
 * reference pictures from plain PPM and PGM files. Compare measures the largest and mean
 * per-channel difference between two pictures, and ClearTransparent blacks out fully transparent
 * pixels first so that their colour does not count. The pixel helpers step four bytes per pixel,
 * so they expect 32-bit bitmaps with bytes in B, G, R, A order, which is the order ReadPnm writes.
 */
#pragma once

// Helpers shared by the decoder tests: paths into tests/data, decoding, reference pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "codecs/ImageDecoder.h"

namespace kestrune::testing {

inline std::string DataPath(const std::string& relative) { return std::filesystem::path(KESTRUNE_TEST_DATA) / relative; }

// A missing or unreadable file gives an empty vector and no error, because the stream iterators
// meet the end at once.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files of a data folder (recursively), licence texts left out, sorted.
inline std::vector<std::string> FilesIn(const std::string& relativeFolder) {
  std::vector<std::string> files;
  // A missing folder throws std::filesystem::filesystem_error, which fails the calling test.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(DataPath(relativeFolder))) {
    const std::string path = entry.path().string();
    // The licence filter matches "/LICENSES/" with forward slashes, so it depends on '/' being the
    // path separator.
    if (entry.is_regular_file() && path.find("/LICENSES/") == std::string::npos &&
        entry.path().extension() != ".md") {
      files.push_back(path);
    }
  }
  // Directory iteration order is unspecified, so sorting gives every run the same file order.
  std::sort(files.begin(), files.end());
  return files;
}

inline std::optional<TBitmap> Decode(const std::string& relative, std::string* error = nullptr) {
  TBitmap bitmap;
  std::string message;
  // The message is copied out only on failure, and only when the caller asked for it.
  if (!DecodeImageFile(DataPath(relative), bitmap, &message)) {
    if (error) *error = message;
    return std::nullopt;
  }
  return bitmap;
}

inline TByteQuad PixelAt(const TBitmap& bitmap, int x, int y) {
  // There is no bounds check on x or y.
  const uint8_t* p = bitmap.ScanLine(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// A binary PPM (P6) or PGM (P5) with 8-bit samples, as pf32bit.
inline std::optional<TBitmap> ReadPnm(const std::string& relative) {
  std::ifstream in(DataPath(relative), std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  // Consumes the single whitespace byte that ends the header, so the binary samples start at the
  // next read.
  in.get();
  // Only 8-bit samples are accepted, so a 16-bit file with maximum 65535 gives nullopt.
  if ((magic != "P6" && magic != "P5") || maximum != 255 || width <= 0 || height <= 0) return std::nullopt;
  const int channels = magic == "P6" ? 3 : 1;
  TBitmap bitmap(width, height, pf32bit);
  std::vector<uint8_t> row(static_cast<size_t>(width) * channels);
  for (int y = 0; y < height; ++y) {
    in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()));
    uint8_t* out = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const uint8_t* s = row.data() + channels * x;
      // P6 stores R, G, B, so the bytes are swapped into B, G, R. A P5 grey sample is copied into
      // all three.
      out[4 * x + 0] = s[channels == 3 ? 2 : 0];
      out[4 * x + 1] = s[channels == 3 ? 1 : 0];
      out[4 * x + 2] = s[0];
      out[4 * x + 3] = 255;
    }
  }
  // A short file leaves the stream failed, so a truncated raster gives nullopt and never a partly
  // filled picture.
  return in ? std::optional<TBitmap>(std::move(bitmap)) : std::nullopt;
}

struct TPixelDifference {
  int Largest = 0;
  double Mean = 0;
};

// Compares B, G, R (and A when asked) of two pictures of the same size.
inline TPixelDifference Compare(const TBitmap& a, const TBitmap& b, bool withAlpha) {
  TPixelDifference d;
  // Pictures of different sizes report 256, which is above any 8-bit difference, so every
  // tolerance check fails.
  if (a.Width() != b.Width() || a.Height() != b.Height()) return {256, 256};
  double sum = 0;
  const int channels = withAlpha ? 4 : 3;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      const uint8_t* p = a.ScanLine(y) + 4 * x;
      const uint8_t* q = b.ScanLine(y) + 4 * x;
      for (int c = 0; c < channels; ++c) {
        const int diff = std::abs(p[c] - q[c]);
        d.Largest = std::max(d.Largest, diff);
        sum += diff;
      }
    }
  }
  // This is the mean over samples, not pixels. A 2x1 picture compared on 3 channels, with one
  // sample off by 6, gives 6 / 6 = 1.0.
  d.Mean = sum / (double(a.Width()) * a.Height() * channels);
  return d;
}

// Colour of fully transparent pixels carries no meaning: compares them as black.
inline void ClearTransparent(TBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* p = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x, p += 4) {
      if (p[3] == 0) p[0] = p[1] = p[2] = 0;
    }
  }
}

}  // namespace kestrune::testing
