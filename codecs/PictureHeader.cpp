#include "codecs/PictureHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "codecs/DecoderSupport.h"
#include "codecs/ImageFormat.h"
#include "codecs/jxr/JxrDecode.h"
#include "platform/Bitmap.h"

namespace kestrune {
namespace {

// Reads small fields at offsets of a file or of memory. A file is read through a window,
// and only a bounded number of windows, so a hostile walk costs little.
class TFieldReader {
 public:
  TFieldReader(const uint8_t* Data, size_t Size) : memory_(Data), size_(Size) {}
  TFieldReader(int Fd, uint64_t Size) : fd_(Fd), size_(Size) {}

  // False when the bytes lie beyond the end or cannot be read.
  bool Read(uint64_t Offset, uint8_t* Out, size_t Count) {
    if (Offset > size_ || Count > size_ - Offset || Count > WindowBytes) return false;
    if (memory_ != nullptr) {
      std::memcpy(Out, memory_ + Offset, Count);
      return true;
    }
    if (Offset < windowStart_ || Offset + Count > windowStart_ + window_.size()) {
      if (!Fill(Offset)) return false;
    }
    std::memcpy(Out, window_.data() + (Offset - windowStart_), Count);
    return true;
  }
  bool Byte(uint64_t Offset, uint32_t& Value) {
    uint8_t b = 0;
    if (!Read(Offset, &b, 1)) return false;
    Value = b;
    return true;
  }
  // Little or big endian, 2, 4 or 8 bytes.
  bool Number(uint64_t Offset, int Bytes, bool BigEndian, uint64_t& Value) {
    uint8_t b[8];
    if (!Read(Offset, b, static_cast<size_t>(Bytes))) return false;
    Value = 0;
    for (int i = 0; i < Bytes; ++i) Value |= uint64_t{b[BigEndian ? i : Bytes - 1 - i]} << (8 * (Bytes - 1 - i));
    return true;
  }

 private:
  static constexpr size_t WindowBytes = 16 << 10;
  static constexpr int MaxFills = 64;

  bool Fill(uint64_t Offset) {
    if (++fills_ > MaxFills) return false;
    window_.resize(static_cast<size_t>(std::min<uint64_t>(WindowBytes, size_ - Offset)));
    windowStart_ = Offset;
    size_t done = 0;
    while (done < window_.size()) {
      const ssize_t got = ::pread(fd_, window_.data() + done, window_.size() - done, static_cast<off_t>(Offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        window_.clear();
        return false;
      }
      done += static_cast<size_t>(got);
    }
    return true;
  }

  const uint8_t* memory_ = nullptr;
  int fd_ = -1;
  uint64_t size_;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  int fills_ = 0;
};

TPictureHeader Sized(int64_t Width, int64_t Height, uint64_t DecoderBytes = 0) {
  if (Width <= 0 || Height <= 0 || Height > MaxPixelCount / Width) return {};
  return {true, static_cast<int32_t>(Width), static_cast<int32_t>(Height), DecoderBytes};
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The decoder keeps every coefficient of a frame of several scans: 64 two-byte values per
// block of each component, its blocks padded to whole units of its sampling.
uint64_t CoefficientBytes(TFieldReader& Reader, uint64_t Components, uint32_t Count, uint64_t Width,
                          uint64_t Height) {
  uint32_t factors[4][2];
  uint32_t maxH = 1, maxV = 1;
  for (uint32_t i = 0; i < Count; ++i) {
    uint32_t sampling = 0;
    if (!Reader.Byte(Components + 3 * i + 1, sampling)) return 0;
    factors[i][0] = std::clamp<uint32_t>(sampling >> 4, 1, 4);
    factors[i][1] = std::clamp<uint32_t>(sampling & 15, 1, 4);
    maxH = std::max(maxH, factors[i][0]);
    maxV = std::max(maxV, factors[i][1]);
  }
  uint64_t blocks = 0;
  for (uint32_t i = 0; i < Count; ++i) {
    const uint64_t h = factors[i][0], v = factors[i][1];
    blocks += CeilDiv(CeilDiv(Width * h, maxH * 8), h) * h * CeilDiv(CeilDiv(Height * v, maxV * 8), v) * v;
  }
  return blocks * 64 * 2;
}

bool IsFrameMarker(uint32_t Marker) {
  return Marker >= 0xC0 && Marker <= 0xCF && Marker != 0xC4 && Marker != 0xC8 && Marker != 0xCC;
}

bool IsProgressive(uint32_t Marker) { return Marker == 0xC2 || Marker == 0xC6 || Marker == 0xCA || Marker == 0xCE; }

struct TJpegSegment {
  uint32_t Marker = 0;
  uint64_t At = 0;  // of its length field
  uint64_t Length = 0;
};

// Walks the segments from At to the first that Wanted takes, as the library reads them: bytes
// that are not a marker are skipped, and a length below 2 holds nothing. Nothing at the data
// or the end of the picture, or when the walk goes too far.
template <typename TWanted>
std::optional<TJpegSegment> NextJpegSegment(TFieldReader& Reader, uint64_t At, TWanted Wanted) {
  constexpr int MaxSegments = 4096;
  constexpr int MaxSkippedBytes = 4096;
  for (int segment = 0; segment < MaxSegments; ++segment) {
    uint32_t marker = 0;
    for (int skipped = 0; marker != 0xFF; ++skipped, ++At) {
      if (skipped == MaxSkippedBytes || !Reader.Byte(At, marker)) return std::nullopt;
    }
    for (int fill = 0; marker == 0xFF; ++fill) {
      if (fill == MaxSkippedBytes || !Reader.Byte(At++, marker)) return std::nullopt;
    }
    if (marker <= 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length, or no marker
    if (marker == 0xD8 || marker == 0xD9) return std::nullopt;
    uint64_t length = 0;
    if (!Reader.Number(At, 2, true, length)) return std::nullopt;
    length = std::max<uint64_t>(length, 2);
    if (Wanted(marker)) return TJpegSegment{marker, At, length};
    if (marker == 0xDA) return std::nullopt;  // the data, which is not walked
    At += length;
  }
  return std::nullopt;
}

// A progressive frame, or one whose first scan leaves out components, is decoded through
// every coefficient of the picture. A first scan that cannot be found counts as such.
bool HeldInCoefficients(TFieldReader& Reader, const TJpegSegment& Frame, uint32_t Components) {
  if (IsProgressive(Frame.Marker)) return true;
  const std::optional<TJpegSegment> scan =
      NextJpegSegment(Reader, Frame.At + Frame.Length, [](uint32_t marker) { return marker == 0xDA; });
  uint32_t inScan = 0;
  return !scan || scan->Length < 3 || !Reader.Byte(scan->At + 2, inScan) || inScan < Components;
}

// The frame header: precision, height, width, then three bytes per component.
TPictureHeader JpegFrame(TFieldReader& Reader, const TJpegSegment& Frame) {
  const uint64_t at = Frame.At;
  uint64_t height = 0, width = 0;
  uint32_t count = 0;
  if (Frame.Length < 8 || !Reader.Number(at + 3, 2, true, height) || !Reader.Number(at + 5, 2, true, width) ||
      !Reader.Byte(at + 7, count) || count < 1 || count > 4 || Frame.Length < 8 + 3 * uint64_t{count}) {
    return {};
  }
  const uint64_t coefficients =
      HeldInCoefficients(Reader, Frame, count) ? CoefficientBytes(Reader, at + 8, count, width, height) : 0;
  TPictureHeader header = Sized(static_cast<int64_t>(width), static_cast<int64_t>(height), coefficients);
  header.DecodesToFormat = header.Known && count != 4;  // inks become colours through 32 bits
  return header;
}

// Walks the segments up to the frame header, which comes before the data.
TPictureHeader JpegHeader(TFieldReader& Reader) {
  const std::optional<TJpegSegment> frame = NextJpegSegment(Reader, 2, IsFrameMarker);
  return frame ? JpegFrame(Reader, *frame) : TPictureHeader{};
}

// The first chunk, IHDR, holds width and height.
TPictureHeader PngHeader(TFieldReader& Reader, uint64_t At) {
  uint8_t type[4];
  uint64_t width = 0, height = 0;
  if (!Reader.Read(At + 12, type, 4) || std::memcmp(type, "IHDR", 4) != 0 || !Reader.Number(At + 16, 4, true, width) ||
      !Reader.Number(At + 20, 4, true, height) || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
    return {};
  }
  return Sized(static_cast<int64_t>(width), static_cast<int64_t>(height));
}

// The canvas is the screen, grown where the first frame reaches beyond it, so the walk goes
// on through the extensions to the first frame.
TPictureHeader GifHeader(TFieldReader& Reader) {
  constexpr int MaxBlocks = 1 << 16;
  uint64_t screenWidth = 0, screenHeight = 0;
  uint32_t flags = 0;
  if (!Reader.Number(6, 2, false, screenWidth) || !Reader.Number(8, 2, false, screenHeight) ||
      !Reader.Byte(10, flags)) {
    return {};
  }
  uint64_t at = 13 + ((flags & 0x80) ? 3 * (uint64_t{2} << (flags & 7)) : 0);
  for (int block = 0; block < MaxBlocks; ++block) {
    uint32_t kind = 0;
    if (!Reader.Byte(at, kind)) return {};
    if (kind == 0x2C) {
      uint64_t left = 0, top = 0, width = 0, height = 0;
      if (!Reader.Number(at + 1, 2, false, left) || !Reader.Number(at + 3, 2, false, top) ||
          !Reader.Number(at + 5, 2, false, width) || !Reader.Number(at + 7, 2, false, height) || width == 0 ||
          height == 0) {
        return {};
      }
      return Sized(static_cast<int64_t>(std::max(screenWidth, left + width)),
                   static_cast<int64_t>(std::max(screenHeight, top + height)));
    }
    if (kind != 0x21) return {};
    at += 2;  // the extension's introducer and label, then its sub-blocks
    for (uint32_t length = 1; length != 0; at += length, ++block) {
      if (block == MaxBlocks || !Reader.Byte(at++, length)) return {};
    }
  }
  return {};
}

// A device-independent bitmap header: 16-bit fields in the oldest form, else 32-bit ones
// with the height negative for top-down rows. Icons store the mask rows in the height.
TPictureHeader DibHeader(TFieldReader& Reader, uint64_t At, bool Icon) {
  uint64_t size = 0, width = 0, height = 0;
  if (!Reader.Number(At, 4, false, size)) return {};
  if (size == 12) {
    if (!Reader.Number(At + 4, 2, false, width) || !Reader.Number(At + 6, 2, false, height)) return {};
  } else {
    if (size < 16 || !Reader.Number(At + 4, 4, false, width) || !Reader.Number(At + 8, 4, false, height)) return {};
    width = static_cast<uint64_t>(int64_t{static_cast<int32_t>(width)});
    const int64_t rows = static_cast<int32_t>(height);
    height = static_cast<uint64_t>(rows < 0 ? -rows : rows);
  }
  if (Icon) height /= 2;
  return Sized(static_cast<int64_t>(width), static_cast<int64_t>(height));
}

TPictureHeader IcoHeader(TFieldReader& Reader) {
  uint64_t count = 0, offset = 0;
  if (!Reader.Number(4, 2, false, count) || count == 0 || !Reader.Number(18, 4, false, offset)) return {};
  uint8_t head[8];
  if (Reader.Read(offset, head, 8) && std::memcmp(head, "\x89PNG\r\n\x1A\n", 8) == 0) return PngHeader(Reader, offset);
  return DibHeader(Reader, offset, true);
}

// Width and height of the first directory, in either byte order, classic or big.
TPictureHeader TiffHeader(TFieldReader& Reader, bool BigEndian, bool Big) {
  constexpr uint64_t MaxEntries = 4096;
  const int offsetBytes = Big ? 8 : 4;
  const int countBytes = Big ? 8 : 2;
  const uint64_t entryBytes = Big ? 20 : 12;
  uint64_t directory = 0, entries = 0;
  if (!Reader.Number(Big ? 8 : 4, offsetBytes, BigEndian, directory) ||
      !Reader.Number(directory, countBytes, BigEndian, entries)) {
    return {};
  }
  uint64_t width = 0, height = 0;
  for (uint64_t i = 0; i < std::min(entries, MaxEntries); ++i) {
    const uint64_t entry = directory + static_cast<uint64_t>(countBytes) + i * entryBytes;
    uint64_t tag = 0, type = 0;
    if (!Reader.Number(entry, 2, BigEndian, tag) || !Reader.Number(entry + 2, 2, BigEndian, type)) return {};
    if (tag != 256 && tag != 257) continue;
    const int valueBytes = type == 3 ? 2 : type == 4 ? 4 : type == 16 && Big ? 8 : 0;
    uint64_t value = 0;
    if (valueBytes == 0 || !Reader.Number(entry + 4 + static_cast<uint64_t>(offsetBytes), valueBytes, BigEndian, value)) {
      return {};
    }
    (tag == 256 ? width : height) = value;
    if (width != 0 && height != 0) break;
  }
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return {};
  return Sized(static_cast<int64_t>(width), static_cast<int64_t>(height));
}

// The container's first directory says where the coded image starts; the image's header
// holds the stored size, which is what the decoder gives (it applies no turn).
TPictureHeader JxrHeader(TFieldReader& Reader) {
  constexpr uint64_t MaxEntries = 4096;
  constexpr uint64_t ImageOffsetTag = 0xBCC0;
  uint64_t directory = 0, entries = 0, image = 0;
  if (!Reader.Number(4, 4, false, directory) || !Reader.Number(directory, 2, false, entries)) return {};
  for (uint64_t i = 0; i < std::min(entries, MaxEntries) && image == 0; ++i) {
    const uint64_t entry = directory + 2 + i * 12;
    uint64_t tag = 0, type = 0;
    if (!Reader.Number(entry, 2, false, tag) || !Reader.Number(entry + 2, 2, false, type)) return {};
    if (tag != ImageOffsetTag) continue;
    const int valueBytes = type == 3 ? 2 : type == 4 ? 4 : 0;
    if (valueBytes == 0 || !Reader.Number(entry + 8, valueBytes, false, image) || image == 0) return {};
  }
  // After the signature, four bytes of flags; the short header's flag says whether the
  // sizes less one follow in 16 or in 32 bits, most significant byte first.
  uint8_t signature[8];
  uint32_t flags = 0;
  if (image == 0 || !Reader.Read(image, signature, 8) || std::memcmp(signature, "WMPHOTO\0", 8) != 0 ||
      !Reader.Byte(image + 10, flags)) {
    return {};
  }
  const int sizeBytes = (flags & 0x80) ? 2 : 4;
  uint64_t width = 0, height = 0;
  if (!Reader.Number(image + 12, sizeBytes, true, width) ||
      !Reader.Number(image + 12 + static_cast<uint64_t>(sizeBytes), sizeBytes, true, height)) {
    return {};
  }
  return Sized(static_cast<int64_t>(width) + 1, static_cast<int64_t>(height) + 1,
               detail::JxrHelperBytes(width + 1));
}

TPictureHeader HeaderOf(TFieldReader& Reader) {
  uint8_t head[FormatMagicBytes] = {};
  uint64_t known = 0;
  while (known < FormatMagicBytes && Reader.Read(known, head + known, 1)) ++known;
  switch (DetectFormat(head, static_cast<size_t>(known))) {
    case TImageFormat::Jpeg: return JpegHeader(Reader);
    case TImageFormat::Png: return PngHeader(Reader, 0);
    case TImageFormat::Gif: return GifHeader(Reader);
    case TImageFormat::JpegXr: return JxrHeader(Reader);
    case TImageFormat::Tiff: return TiffHeader(Reader, head[0] == 'M', head[2] == '+' || head[3] == '+');
    case TImageFormat::Bmp: return DibHeader(Reader, 14, false);
    case TImageFormat::Ico: return IcoHeader(Reader);
    case TImageFormat::Unknown: break;
  }
  return {};
}

}  // namespace

TPictureHeader ReadPictureHeader(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  const detail::TDescriptorCloser closer{fd};
  return ReadPictureHeader(fd);
}

TPictureHeader ReadPictureHeader(int Fd) {
  struct stat info {};
  if (::fstat(Fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  TFieldReader reader(Fd, static_cast<uint64_t>(info.st_size));
  TPictureHeader header = HeaderOf(reader);
  header.FileBytes = static_cast<uint64_t>(info.st_size);
  return header;
}

TPictureHeader ReadPictureHeader(const uint8_t* Data, size_t Size) {
  TFieldReader reader(Data, Size);
  TPictureHeader header = HeaderOf(reader);
  header.FileBytes = Size;
  return header;
}

uint64_t DecodeBytes(const TPictureHeader& Header, TPixelFormat Format) {
  const auto bytes = [&Header](TPixelFormat format) {
    return static_cast<uint64_t>(RowBytesFor(Header.Width, format)) * static_cast<uint64_t>(Header.Height);
  };
  const uint64_t picture = Header.DecodesToFormat ? bytes(Format)
                           : Format == pf32bit    ? bytes(pf32bit)
                                                  : bytes(pf32bit) + bytes(Format);
  return Header.FileBytes + picture + Header.DecoderBytes;
}

}  // namespace kestrune
