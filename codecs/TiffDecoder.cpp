#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <tiffio.h>

#include "codecs/DecoderSupport.h"
#include "codecs/TiffLibrary.h"
#include "platform/ReusedMemory.h"

namespace kestrune::detail {
namespace {

// Only once DecodeTiff has found the library.
const TTiffLibrary& Library() {
  std::string unused;
  return *TiffLibrary(unused);
}

// Bounds each allocation of the library (strip and tile buffers).
constexpr tmsize_t MaxLibraryAllocation = tmsize_t{256} << 20;

struct TTiffSource {
  TByteSpan File;
  toff_t Position = 0;
  std::string Message;
  bool OutOfMemory = false;  // an error came while the allocator's ENOMEM stood
};

TTiffSource& SourceOf(thandle_t handle) { return *static_cast<TTiffSource*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  TTiffSource& s = SourceOf(handle);
  if (size <= 0 || s.Position >= s.File.Size) return 0;
  const size_t count = std::min<size_t>(static_cast<size_t>(size), s.File.Size - s.Position);
  std::memcpy(buffer, s.File.Data + s.Position, count);
  s.Position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  TTiffSource& s = SourceOf(handle);
  const toff_t base = whence == SEEK_CUR ? s.Position : whence == SEEK_END ? s.File.Size : 0;
  s.Position = base + offset;
  return s.Position;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return SourceOf(handle).File.Size; }

// The file is already in memory: the library reads strips and tiles straight from it.
int MapProc(thandle_t handle, void** base, toff_t* size) {
  const TTiffSource& s = SourceOf(handle);
  *base = const_cast<uint8_t*>(s.File.Data);
  *size = s.File.Size;
  return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// The library reports an allocation that failed as it reports a bad file, right after the
// allocator set ENOMEM.
int OnTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* source = static_cast<TTiffSource*>(user);
  source->OutOfMemory = source->OutOfMemory || errno == ENOMEM;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (source->Message.empty()) source->Message = std::string(module ? module : "") + ": " + text;
  return 1;
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// What the library failed at, as EOutOfMemory when it ran out of memory, so that the work
// can be done again while less is held.
[[noreturn]] void FailInLibrary(const TTiffSource& source, const std::string& message) {
  if (source.OutOfMemory || errno == ENOMEM) throw EOutOfMemory(message);
  DecodeFail(message);
}

// Every strip or tile must lie inside the file before any buffer is sized for it: the library
// notices one that runs past the end only when it reads it.
void CheckChunksInFile(TIFF* tiff, uint64_t fileBytes) {
  const bool tiled = Library().IsTiled(tiff);
  const uint32_t chunks = tiled ? Library().NumberOfTiles(tiff) : Library().NumberOfStrips(tiff);
  for (uint32_t i = 0; i < chunks; ++i) {
    const uint64_t offset = Library().GetStrileOffset(tiff, i), bytes = Library().GetStrileByteCount(tiff, i);
    if (bytes > fileBytes || offset > fileBytes - bytes) {
      DecodeFail(std::string("The TIFF ") + (tiled ? "tile " : "strip ") + std::to_string(i) + " of " +
                 std::to_string(bytes) + " bytes at offset " + std::to_string(offset) +
                 " runs past the end of the file of " + std::to_string(fileBytes) + " bytes");
    }
  }
}

struct TTiffGuard {
  TIFF* Tiff;
  ~TTiffGuard() {
    if (Tiff) Library().Close(Tiff);
  }
};

TIFF* OpenFromMemory(TTiffSource& source) {
  TIFFOpenOptions* options = Library().OpenOptionsAlloc();
  if (!options) throw EOutOfMemory("The TIFF decoder cannot start");
  Library().OpenOptionsSetMaxSingleMemAlloc(options, MaxLibraryAllocation);
  Library().OpenOptionsSetErrorHandlerExtR(options, OnTiffError, &source);
  Library().OpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, &source);
  TIFF* tiff = Library().ClientOpenExt("memory", "r", &source, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                 MapProc, UnmapProc, options);
  Library().OpenOptionsFree(options);
  return tiff;
}

enum class TAlpha { None, Straight, Premultiplied };

// More samples a pixel than colours, alpha and a few extras are left to the RGBA reader.
constexpr int MaxSamples = 16;

// What the own reader takes: grey or RGB in 8 to 32-bit integer or 32 or 64-bit floating
// point samples, in strips or tiles, contiguous or in planes, any compression.
struct TLayout {
  uint32_t Width = 0, Height = 0;
  int Bits = 0;
  bool Float = false;
  bool MinIsWhite = false;
  int Samples = 0;
  int Colours = 0;
  bool Planar = false;
  TAlpha Alpha = TAlpha::None;
};

uint16_t Field16(TIFF* tiff, uint32_t tag) {
  uint16_t value = 0;
  Library().GetFieldDefaulted(tiff, tag, &value);
  return value;
}

// As the library's RGBA reader sees it: an unspecified extra sample beside three colours,
// or a fourth sample without a kind, is premultiplied alpha.
TAlpha AlphaOf(TIFF* tiff, int samples, int colours) {
  if (samples <= colours) return TAlpha::None;
  uint16_t count = 0;
  uint16_t* kinds = nullptr;
  if (Library().GetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count >= 1 && kinds) {
    if (kinds[0] == EXTRASAMPLE_UNASSALPHA) return TAlpha::Straight;
    if (kinds[0] == EXTRASAMPLE_ASSOCALPHA) return TAlpha::Premultiplied;
    return samples > 3 ? TAlpha::Premultiplied : TAlpha::None;
  }
  return colours == 3 && samples == 4 ? TAlpha::Premultiplied : TAlpha::None;
}

std::optional<TLayout> OwnLayout(TIFF* tiff) {
  TLayout l;
  Library().GetField(tiff, TIFFTAG_IMAGEWIDTH, &l.Width);
  Library().GetField(tiff, TIFFTAG_IMAGELENGTH, &l.Height);
  const uint16_t photometric = Field16(tiff, TIFFTAG_PHOTOMETRIC);
  const uint16_t format = Field16(tiff, TIFFTAG_SAMPLEFORMAT);
  l.Bits = Field16(tiff, TIFFTAG_BITSPERSAMPLE);
  l.Samples = Field16(tiff, TIFFTAG_SAMPLESPERPIXEL);
  l.Planar = Field16(tiff, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE;
  l.MinIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
  l.Colours = photometric == PHOTOMETRIC_RGB ? 3 : (photometric == PHOTOMETRIC_MINISBLACK || l.MinIsWhite) ? 1 : 0;
  l.Float = format == SAMPLEFORMAT_IEEEFP;
  // The library hands 24-bit samples over in its own byte order; the RGBA reader refuses them too.
  const bool integer = (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID) && l.Bits >= 8 && l.Bits <= 32 &&
                       l.Bits != 24;
  const bool real = l.Float && (l.Bits == 32 || l.Bits == 64);
  if (l.Colours == 0 || l.Samples < l.Colours || l.Samples > MaxSamples || !(integer || real)) return std::nullopt;
  l.Alpha = AlphaOf(tiff, l.Samples, l.Colours);
  return l;
}

template <typename T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Brings one sample to 8 bits: integers scaled from their full range, floating point clamped
// to 0..1; min-is-white turned over.
class TSampleReader {
 public:
  explicit TSampleReader(const TLayout& l)
      : bits_(l.Bits), float_(l.Float), invert_(l.MinIsWhite), maximum_(l.Float ? 1 : (uint64_t{1} << l.Bits) - 1) {
    if (!float_ && bits_ <= 16) {
      table_.resize(size_t{1} << bits_);
      for (uint32_t v = 0; v < table_.size(); ++v) table_[v] = Scale(v);
    }
  }

  // The first `count` samples of a row, one byte each.
  void ReadRow(const uint8_t* row, size_t count, uint8_t* out) const {
    if (float_) {
      for (size_t i = 0; i < count; ++i) out[i] = FromReal(bits_ == 32 ? Load<float>(row + 4 * i) : Load<double>(row + 8 * i));
    } else if (bits_ == 8) {
      for (size_t i = 0; i < count; ++i) out[i] = table_[row[i]];
    } else if (bits_ == 16) {
      for (size_t i = 0; i < count; ++i) out[i] = table_[Load<uint16_t>(row + 2 * i)];
    } else if (bits_ == 32) {
      for (size_t i = 0; i < count; ++i) out[i] = Scale(Load<uint32_t>(row + 4 * i));
    } else {
      for (size_t i = 0; i < count; ++i) out[i] = table_.empty() ? Scale(Packed(row, i)) : table_[Packed(row, i)];
    }
  }

 private:
  uint8_t Scale(uint64_t raw) const {
    const uint64_t v = invert_ ? maximum_ - raw : raw;
    return static_cast<uint8_t>((v * 255 + maximum_ / 2) / maximum_);
  }

  uint8_t FromReal(double v) const {
    if (invert_) v = 1 - v;
    if (!(v > 0)) return 0;  // NaN too
    return v >= 1 ? 255 : static_cast<uint8_t>(v * 255 + 0.5);
  }

  // Samples of other widths are packed from the most significant bit on.
  uint32_t Packed(const uint8_t* row, size_t index) const {
    const size_t first = index * bits_;
    const size_t last = first + bits_ - 1;
    uint64_t word = 0;
    for (size_t byte = first / 8; byte <= last / 8; ++byte) word = word << 8 | row[byte];
    return static_cast<uint32_t>((word >> (7 - last % 8)) & maximum_);
  }

  int bits_;
  bool float_;
  bool invert_;
  uint64_t maximum_;
  std::vector<uint8_t> table_;
};

// Where each sample of a chunk goes in a B, G, R, A pixel; grey goes to all three colours.
constexpr int Grey = -2, Ignored = -1;

int TargetOf(const TLayout& l, int sample) {
  if (sample < l.Colours) return l.Colours == 1 ? Grey : 2 - sample;
  return sample == l.Colours && l.Alpha != TAlpha::None ? 3 : Ignored;
}

// A strip or a tile of one plane (or of all samples when they are contiguous).
struct TChunk {
  uint32_t Index, Left, Top, Columns, Rows;
  int FirstSample;
};

class TOwnReader {
 public:
  TOwnReader(TIFF* tiff, const TLayout& l, TBitmap& out)
      : tiff_(tiff), l_(l), out_(out), read_(l), perChunk_(l.Planar ? 1 : l.Samples) {}

  bool Run() {
    const int planes = l_.Planar ? l_.Samples : 1;
    uint32_t across = 0, down = 0;
    tiled_ = Library().IsTiled(tiff_);
    if (tiled_) {
      Library().GetField(tiff_, TIFFTAG_TILEWIDTH, &columns_);
      Library().GetField(tiff_, TIFFTAG_TILELENGTH, &rows_);
      if (columns_ == 0 || rows_ == 0) DecodeFail("The TIFF tile size is invalid");
    } else {
      columns_ = l_.Width;
      Library().GetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rows_);
      rows_ = std::clamp<uint32_t>(rows_, 1, l_.Height);
    }
    across = (l_.Width - 1) / columns_ + 1;
    down = (l_.Height - 1) / rows_ + 1;
    rowBytes_ = (uint64_t{columns_} * perChunk_ * l_.Bits + 7) / 8;
    if (rowBytes_ * rows_ > static_cast<uint64_t>(MaxLibraryAllocation)) DecodeFail("The TIFF strips or tiles are too large");
    buffer_ = TMemoryBlock(rowBytes_ * rows_, false);  // a chunk that decodes short fails below
    samples_.resize(size_t{columns_} * perChunk_);
    for (int plane = 0; plane < planes; ++plane) {
      if (l_.Planar && TargetOf(l_, plane) == Ignored) continue;
      for (uint32_t row = 0; row < down; ++row) {
        for (uint32_t column = 0; column < across; ++column) {
          const uint32_t left = column * columns_, top = row * rows_;
          const uint32_t index = tiled_ ? Library().ComputeTile(tiff_, left, top, 0, static_cast<uint16_t>(plane))
                                        : plane * down + row;
          const TChunk chunk{index, left, top, std::min(columns_, l_.Width - left), std::min(rows_, l_.Height - top),
                             l_.Planar ? plane : 0};
          if (!Read(chunk)) return false;
        }
      }
    }
    return true;
  }

 private:
  bool Read(const TChunk& c) {
    // Strips and tiles at the picture's edge may be stored shorter.
    const tmsize_t wanted = static_cast<tmsize_t>(rowBytes_ * (tiled_ ? rows_ : c.Rows));
    const tmsize_t got = tiled_ ? Library().ReadEncodedTile(tiff_, c.Index, buffer_.Data(), wanted)
                                : Library().ReadEncodedStrip(tiff_, c.Index, buffer_.Data(), wanted);
    if (got < static_cast<tmsize_t>(rowBytes_ * (c.Rows - 1) + (uint64_t{c.Columns} * perChunk_ * l_.Bits + 7) / 8)) {
      return false;
    }
    int targets[MaxSamples];
    for (int s = 0; s < perChunk_; ++s) targets[s] = TargetOf(l_, c.FirstSample + s);
    const size_t count = size_t{c.Columns} * perChunk_;
    for (uint32_t y = 0; y < c.Rows; ++y) {
      read_.ReadRow(buffer_.Data() + rowBytes_ * y, count, samples_.data());
      const uint8_t* v = samples_.data();
      uint8_t* pixel = out_.ScanLine(static_cast<int>(c.Top + y)) + 4 * size_t{c.Left};
      for (uint32_t x = 0; x < c.Columns; ++x, pixel += 4) {
        for (int s = 0; s < perChunk_; ++s, ++v) {
          if (targets[s] >= 0) {
            pixel[targets[s]] = *v;
          } else if (targets[s] == Grey) {
            pixel[0] = pixel[1] = pixel[2] = *v;
          }
        }
      }
    }
    return true;
  }

  TIFF* tiff_;
  const TLayout& l_;
  TBitmap& out_;
  TSampleReader read_;
  int perChunk_;
  bool tiled_ = false;
  uint32_t columns_ = 0, rows_ = 0;
  uint64_t rowBytes_ = 0;
  TMemoryBlock buffer_;
  std::vector<uint8_t> samples_;
};

// Colours with the alpha multiplied in, in the given byte order, become B, G, R with straight
// alpha.
void Unpremultiply(TBitmap& bitmap, bool rgbaOrder) {
  const int first = rgbaOrder ? 2 : 0, last = rgbaOrder ? 0 : 2;
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* p = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x, p += 4) {
      const int r = p[last], g = p[1], b = p[first], a = p[3];
      if (a == 255) {
        p[0] = static_cast<uint8_t>(b), p[2] = static_cast<uint8_t>(r);
      } else if (a == 0) {
        p[0] = p[1] = p[2] = 0;
      } else {
        p[0] = static_cast<uint8_t>(std::min(255, (b * 255 + a / 2) / a));
        p[1] = static_cast<uint8_t>(std::min(255, (g * 255 + a / 2) / a));
        p[2] = static_cast<uint8_t>(std::min(255, (r * 255 + a / 2) / a));
      }
    }
  }
}

struct TRgbaImageGuard {
  TIFFRGBAImage* Image;
  ~TRgbaImageGuard() { Library().RGBAImageEnd(Image); }
};

// The library's RGBA reader, for what only it can read (palettes, few bits, YCbCr, inks,
// Lab, ...). It hands R, G, B, A with the alpha multiplied in.
bool ReadThroughRgba(const TTiffSource& source, TIFF* tiff, TBitmap& out) {
  TIFFRGBAImage image{};
  char reason[1024] = {};
  if (!Library().RGBAImageBegin(&image, tiff, 1, reason)) {
    FailInLibrary(source, std::string("The TIFF layout is not supported: ") + reason);
  }
  TRgbaImageGuard guard{&image};
  image.req_orientation = image.orientation;  // the stored raster, whatever the tag says
  // pf32bit rows are exactly 4 x width bytes, so the bitmap is the raster the library fills.
  auto* raster = reinterpret_cast<uint32_t*>(out.ScanLine(0));
  if (!Library().RGBAImageGet(&image, raster, image.width, image.height)) return false;
  Unpremultiply(out, true);
  return true;
}

}  // namespace

// Pictures come as stored, their orientation tag not applied.
void DecodeTiff(TByteSpan file, TBitmap& out) {
  std::string missing;
  if (TiffLibrary(missing) == nullptr) DecodeFail(missing);
  TTiffSource source{file, 0, {}};
  errno = 0;  // from here on, ENOMEM is the library's
  TTiffGuard guard{OpenFromMemory(source)};
  const auto fail = [&source] {
    FailInLibrary(source, "The TIFF data cannot be decoded: " +
                              (source.Message.empty() ? "its data is cut short" : source.Message));
  };
  if (!guard.Tiff) fail();
  const std::optional<TLayout> own = OwnLayout(guard.Tiff);
  char reason[1024] = {};
  if (!own && !Library().RGBAImageOK(guard.Tiff, reason)) {
    FailInLibrary(source, std::string("The TIFF layout is not supported: ") + reason);
  }
  uint32_t width = 0, height = 0;
  Library().GetField(guard.Tiff, TIFFTAG_IMAGEWIDTH, &width);
  Library().GetField(guard.Tiff, TIFFTAG_IMAGELENGTH, &height);
  CheckPictureSize(width, height);
  CheckChunksInFile(guard.Tiff, file.Size);
  PrepareBitmapForOverwrite(width, height, pf32bit, out);  // both readers write every pixel
  const bool read = own ? TOwnReader(guard.Tiff, *own, out).Run() : ReadThroughRgba(source, guard.Tiff, out);
  if (!read) fail();
  if (own && own->Alpha == TAlpha::None) MakeOpaque(out);
  if (own && own->Alpha == TAlpha::Premultiplied) Unpremultiply(out, false);
}

}  // namespace kestrune::detail
