/*
 * Reads back files the writers produced so tests can check them. ParsePng, ParseJpeg and DecodeBmp
 * walk the bytes themselves for header fields, tables, filters and rows, while DecodePngRGBA,
 * DecodeJpeg and DecodeGif hand the file to libpng, libjpeg and giflib for pixels. BigEndian and
 * LittleEndian read the multi-byte fields through string::at, so a field past the end throws
 * std::out_of_range. Files that do not decode are reported as std::runtime_error.
 */
#pragma once
// Reading back what the writers wrote: header facts parsed by hand, pixels decoded with the
// reference libraries. For tests only.

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Bitmap.h"

namespace kestrune::testing_support {

// Most significant byte first: bytes 00 00 01 0D give 269.
inline uint32_t BigEndian(const std::string& s, size_t at, int size) {
  uint32_t v = 0;
  for (int k = 0; k < size; ++k) v = v << 8 | static_cast<uint8_t>(s.at(at + k));
  return v;
}

// Least significant byte first, as BMP stores fields: 36 00 01 00 give 0x10036 = 65590.
inline uint32_t LittleEndian(const std::string& s, size_t at, int size) {
  uint32_t v = 0;
  for (int k = size - 1; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(s.at(at + k));
  return v;
}

// ---- PNG ----

struct TPngFacts {
  uint32_t Width = 0, Height = 0;
  int BitDepth = 0, ColorType = -1;
  bool HasPalette = false;
  TPalette Palette;
  int LevelClass = -1;  // the FLEVEL field of the zlib header: 0 fastest ... 3 best
  std::vector<int> RowFilters;
};

// Samples per pixel for a PNG colour type; any other type gives 0.
inline int PngChannels(int colorType) {
  switch (colorType) {
    case 0: case 3: return 1;
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
  }
  return 0;
}

inline TPngFacts ParsePng(const std::string& file) {
  if (file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) throw std::runtime_error("no PNG signature");
  TPngFacts facts;
  std::string idat;
  // Chunks are a 4-byte length, a 4-byte type, the data and a 4-byte CRC; the walk stops once
  // fewer than 8 bytes remain.
  for (size_t at = 8; at + 8 <= file.size();) {
    const uint32_t length = BigEndian(file, at, 4);
    const std::string type = file.substr(at + 4, 4);
    const std::string data = file.substr(at + 8, length);
    if (type == "IHDR") {
      facts.Width = BigEndian(data, 0, 4);
      facts.Height = BigEndian(data, 4, 4);
      facts.BitDepth = static_cast<uint8_t>(data[8]);
      facts.ColorType = static_cast<uint8_t>(data[9]);
    } else if (type == "PLTE") {
      facts.HasPalette = true;
      // PLTE holds R, G, B triples; each is stored here as blue, green, red, then 0, the same
      // order DecodeGif uses.
      for (size_t i = 0; i + 2 < data.size(); i += 3)
        facts.Palette.push_back({static_cast<uint8_t>(data[i + 2]), static_cast<uint8_t>(data[i + 1]),
                                 static_cast<uint8_t>(data[i]), 0});
    } else if (type == "IDAT") {
      // Image data may be split over several IDAT chunks; only their concatenation is one zlib
      // stream.
      idat += data;
    }
    // 12 covers the length, type and CRC fields around the data.
    at += 12 + length;
  }
  // The second zlib header byte carries FLEVEL in its top two bits: 0xDA >> 6 is 3.
  if (idat.size() >= 2) facts.LevelClass = static_cast<uint8_t>(idat[1]) >> 6;
  // Width times channels times bit depth, rounded up to whole bytes: 10 pixels of type 2 at depth
  // 8 take 30 bytes, of type 3 at depth 1 take 2. Each row also has one leading filter byte.
  const size_t rowBytes = (size_t{facts.Width} * PngChannels(facts.ColorType) * facts.BitDepth + 7) / 8;
  std::vector<uint8_t> raw((rowBytes + 1) * facts.Height);
  uLongf rawSize = raw.size();
  // The stream must inflate to exactly that size: a shorter one leaves rawSize smaller, a longer
  // one makes uncompress fail for lack of room.
  if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      rawSize != raw.size()) {
    throw std::runtime_error("IDAT does not inflate to the picture's size");
  }
  for (uint32_t y = 0; y < facts.Height; ++y) facts.RowFilters.push_back(raw[y * (rowBytes + 1)]);
  return facts;
}

// Every pixel as R, G, B, A.
inline std::vector<uint8_t> DecodePngRGBA(const std::string& file, uint32_t& width, uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) throw std::runtime_error(image.message);
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on the format, so RGBA must be set first; it gives width times height
  // times 4 bytes.
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) throw std::runtime_error(image.message);
  width = image.width;
  height = image.height;
  return pixels;
}

// ---- JPEG ----

struct TJpegFacts {
  int FrameMarker = 0;  // 0xC0 baseline, 0xC2 progressive
  int Components = 0;
  std::vector<int> LuminanceTable;  // table 0 in zigzag order
};

inline TJpegFacts ParseJpeg(const std::string& file) {
  TJpegFacts facts;
  // Starts after the 2-byte SOI marker and steps by each segment's length, which counts its own
  // two bytes but not the marker.
  for (size_t at = 2; at + 4 <= file.size();) {
    if (static_cast<uint8_t>(file[at]) != 0xFF) throw std::runtime_error("marker expected");
    const int marker = static_cast<uint8_t>(file[at + 1]);
    const uint32_t length = BigEndian(file, at + 2, 2);
    if (marker == 0xDB) {
      // A DQT segment may hold several tables, each a byte of precision (high nibble) and id (low
      // nibble) then 64 entries of 1 or 2 bytes.
      for (size_t p = at + 4; p < at + 2 + length;) {
        const int precisionAndId = static_cast<uint8_t>(file[p]);
        const int size = (precisionAndId >> 4) ? 2 : 1;
        if ((precisionAndId & 15) == 0)
          for (int i = 0; i < 64; ++i) facts.LuminanceTable.push_back(static_cast<int>(BigEndian(file, p + 1 + size * i, size)));
        p += 1 + 64 * size;
      }
    } else if (marker >= 0xC0 && marker <= 0xC3) {
      facts.FrameMarker = marker;
      // The component count follows marker, length, precision, height and width, at offset 2 + 2 +
      // 1 + 2 + 2 = 9.
      facts.Components = static_cast<uint8_t>(file[at + 9]);
    } else if (marker == 0xDA) {
      // Entropy-coded data after SOS has no length field, so the walk ends there.
      break;
    }
    at += 2 + length;
  }
  return facts;
}

// The library's luminance table entry at zigzag position 0 (value 16) for a quality.
inline int ExpectedFirstLuminanceEntry(int quality) {
  quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  // Quality 75 gives scale 50 and entry (16 * 50 + 50) / 100 = 8; quality 10 gives scale 500 and
  // entry 80.
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  const int value = (16 * scale + 50) / 100;
  return value < 1 ? 1 : value > 255 ? 255 : value;
}

struct TDecodedJpeg {
  int Width = 0, Height = 0, Components = 0;
  std::vector<uint8_t> Pixels;  // R, G, B or grey
};

// The manager comes first so that info->err, which points at it, can be cast back to the whole
// struct to reach Jump.
struct TJpegReadError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

// Takes the place of libjpeg's error_exit, which would end the process, and jumps back into
// DecodeJpegInto.
inline void JpegReadFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<TJpegReadError*>(info->err)->Jump, 1); }

// The vectors belong to the caller, so a longjmp out of the library skips no destructor in this
// frame.
inline bool DecodeJpegInto(const std::string& file, TDecodedJpeg* out, std::vector<JSAMPROW>* rows) {
  jpeg_decompress_struct info;
  TJpegReadError error;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JpegReadFailed;
  // A library error anywhere below returns here with 1; the decompressor is destroyed and false
  // returned.
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  out->Width = static_cast<int>(info.output_width);
  out->Height = static_cast<int>(info.output_height);
  out->Components = info.output_components;
  out->Pixels.resize(size_t(out->Width) * out->Height * out->Components);
  rows->resize(info.output_height);
  // Row y points into Pixels at y times width times components, so the library writes straight
  // into the result.
  for (JDIMENSION y = 0; y < info.output_height; ++y) (*rows)[y] = out->Pixels.data() + size_t(y) * out->Width * out->Components;
  // jpeg_read_scanlines may return fewer rows than asked, so it is called until output_scanline
  // reaches the height.
  while (info.output_scanline < info.output_height)
    jpeg_read_scanlines(&info, rows->data() + info.output_scanline, info.output_height - info.output_scanline);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

inline TDecodedJpeg DecodeJpeg(const std::string& file) {
  TDecodedJpeg decoded;
  std::vector<JSAMPROW> rows;
  if (!DecodeJpegInto(file, &decoded, &rows)) throw std::runtime_error("JPEG does not decode");
  return decoded;
}

// ---- GIF ----

struct TDecodedGif {
  int Width = 0, Height = 0;
  TPalette Palette;
  std::vector<uint8_t> Indices;
};

struct TGifSource {
  const std::string* File;
  size_t At;
};

// The giflib read callback: copies up to length bytes from At onward and returns how many, fewer
// near the end of the file.
inline int ReadGifBytes(GifFileType* gif, GifByteType* buffer, int length) {
  auto* source = static_cast<TGifSource*>(gif->UserData);
  const size_t take = std::min<size_t>(static_cast<size_t>(length), source->File->size() - source->At);
  std::memcpy(buffer, source->File->data() + source->At, take);
  source->At += take;
  return static_cast<int>(take);
}

inline TDecodedGif DecodeGif(const std::string& file) {
  TGifSource source{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadGifBytes, &error);
  if (gif == nullptr) throw std::runtime_error(GifErrorString(error));
  // Only the global colour map is read, so a file with just local maps counts as undecodable here.
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1 || gif->SColorMap == nullptr) {
    DGifCloseFile(gif, &error);
    throw std::runtime_error("GIF does not decode");
  }
  TDecodedGif decoded;
  decoded.Width = gif->SWidth;
  decoded.Height = gif->SHeight;
  for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
    const GifColorType c = gif->SColorMap->Colors[i];
    decoded.Palette.push_back({c.Blue, c.Green, c.Red, 0});
  }
  const SavedImage& image = gif->SavedImages[0];
  // Takes the first image's indices, sized by its own descriptor, which may differ from the screen
  // size.
  decoded.Indices.assign(image.RasterBits, image.RasterBits + size_t(image.ImageDesc.Width) * image.ImageDesc.Height);
  DGifCloseFile(gif, &error);
  return decoded;
}

// ---- BMP ----

struct TDecodedBmp {
  uint32_t DataOffset = 0, FileSize = 0;
  int Width = 0, Height = 0, BitCount = 0;
  uint32_t ColorsUsed = 0, ImageSize = 0;
  TPalette Palette;
  std::vector<std::string> RowsFromTop;  // each row's bytes as stored, padding included
};

inline TDecodedBmp DecodeBmp(const std::string& file) {
  if (file.compare(0, 2, "BM") != 0) throw std::runtime_error("no BMP signature");
  TDecodedBmp bmp;
  bmp.FileSize = LittleEndian(file, 2, 4);
  bmp.DataOffset = LittleEndian(file, 10, 4);
  if (LittleEndian(file, 14, 4) != 40) throw std::runtime_error("not an info header");
  bmp.Width = static_cast<int32_t>(LittleEndian(file, 18, 4));
  bmp.Height = static_cast<int32_t>(LittleEndian(file, 22, 4));
  bmp.BitCount = static_cast<int>(LittleEndian(file, 28, 2));
  if (LittleEndian(file, 30, 4) != 0) throw std::runtime_error("compressed");
  bmp.ImageSize = LittleEndian(file, 34, 4);
  bmp.ColorsUsed = LittleEndian(file, 46, 4);
  // The palette follows the 14-byte file header and 40-byte info header at offset 54, each entry
  // blue, green, red, reserved.
  for (uint32_t i = 0; i < bmp.ColorsUsed; ++i) {
    const uint32_t c = LittleEndian(file, 54 + 4 * i, 4);
    bmp.Palette.push_back({static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
                           static_cast<uint8_t>(c >> 24)});
  }
  // Rows are padded to a multiple of 4 bytes: 10 pixels at 8 bits take 12, at 24 bits 32.
  const size_t rowBytes = (size_t(bmp.Width) * bmp.BitCount + 31) / 32 * 4;
  // Rows are stored bottom first, so counting y down from Height - 1 lists them from the top.
  for (int y = bmp.Height - 1; y >= 0; --y) bmp.RowsFromTop.push_back(file.substr(bmp.DataOffset + rowBytes * y, rowBytes));
  return bmp;
}

}  // namespace kestrune::testing_support
