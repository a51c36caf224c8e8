#pragma once

// Shared by the decoders of this library; not part of its public interface.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Bitmap.h"
#include "platform/Errors.h"

namespace kestrune::detail {

// A file's bytes, or a part of them, as the decoders read it.
struct TByteSpan {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
};

[[noreturn]] inline void DecodeFail(const std::string& message) { throw EKestruneError(message); }

inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Makes `out` a picture of the given size and format for a decoder that writes every pixel
// itself (the pixels start undefined); fails on an empty size or one beyond the pixel cap
// before anything is allocated.
void PrepareBitmapForOverwrite(int64_t width, int64_t height, TPixelFormat format, TBitmap& out);

// Sets the alpha of every pixel of a pf32bit picture to 255.
void MakeOpaque(TBitmap& bitmap);

// Pixels that a file may leave to the decoder without holding their data (a run-length
// bitmap that ends early, a GIF screen around a smaller first frame): any number up to
// FreeUnheldPixels, beyond that at most UnheldPixelsPerByte for each byte of the file.
constexpr int64_t FreeUnheldPixels = int64_t{1} << 22;
constexpr int64_t UnheldPixelsPerByte = 256;

// Fails when a width x height picture is beyond the pixel cap, or when more of it than the
// rule above allows would be pixels beyond the `heldPixels` that the file's data covers.
void CheckCostForFile(int64_t width, int64_t height, int64_t heldPixels, size_t fileBytes);

// Each decoder fills `out` with a pf32bit picture (B, G, R, A, not premultiplied) or throws
// EKestruneError; `out` is then in no defined state.
void DecodeBmp(TByteSpan file, TBitmap& out);
void DecodeIco(TByteSpan file, TBitmap& out);
void DecodeJpeg(TByteSpan file, TBitmap& out);
// DecodeJpeg straight into pf24bit: the bytes of its pf32bit picture without the fourth.
void DecodeJpegBgr(TByteSpan file, TBitmap& out);
void DecodePng(TByteSpan file, TBitmap& out);
void DecodeGif(TByteSpan file, TBitmap& out);
void DecodeTiff(TByteSpan file, TBitmap& out);
void DecodeJxr(TByteSpan file, TBitmap& out);
// The same for an open regular file, which the helper reads itself: the program holds no
// copy of its bytes.
void DecodeJxrFile(int fd, TBitmap& out);

// Closes a descriptor at the end of its scope.
struct TDescriptorCloser {
  int Fd;
  ~TDescriptorCloser();
};

}  // namespace kestrune::detail
