/*
 * Decodes a picture from a path or from memory. A path is opened without blocking. A JPEG XR file
 * goes to its decoder as the open descriptor; any other file is read whole and passed to
 * DecodeImageMemory. DecodeImageMemory chooses a decoder by the file's leading bytes. Every
 * decoder runs through Decoded into a local bitmap, which is converted to the requested format and
 * handed to out only on success. Decoding errors become a false result with a message. Running out
 * of memory becomes EOutOfMemory.
 */
#include "codecs/ImageDecoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "codecs/DecoderSupport.h"
#include "codecs/ImageFormat.h"
#include "platform/ReusedMemory.h"

namespace kestrune {
namespace {

using detail::TByteSpan;

// Far above any picture the pixel cap admits, so it only bounds what a read may allocate.
constexpr int64_t MaxFileSize = int64_t{4} << 30;

[[noreturn]] void FailToRead(const std::string& path, int code) {
  detail::DecodeFail("Cannot read " + path + ": " + std::strerror(code));
}

// Opened without waiting, so that a pipe put in a picture's place fails instead of blocking
// the run.
int OpenPictureFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) detail::DecodeFail("Cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

// Into a reused block: the files of a run are read one after another.
TMemoryBlock ReadWholeFile(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) FailToRead(path, errno);
  // Directories, devices and FIFOs are turned away before anything is read.
  if (!S_ISREG(info.st_mode)) detail::DecodeFail(path + " is not a regular file");
  if (info.st_size > MaxFileSize) detail::DecodeFail(path + " is too large to decode");
  TMemoryBlock bytes(static_cast<size_t>(info.st_size), false);
  size_t done = 0;
  while (done < bytes.Size()) {
    // Reads at explicit offsets until the size from fstat is filled, and retries reads that a
    // signal interrupted.
    const ssize_t got = ::pread(fd, bytes.Data() + done, bytes.Size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) FailToRead(path, errno);
    if (got == 0) detail::DecodeFail("Cannot read " + path + ": the file became shorter while it was read");
    done += static_cast<size_t>(got);
  }
  return bytes;
}

// A JPEG XR file goes to its helper as the open file; the others are read whole.
bool IsJpegXrFile(int fd) {
  uint8_t head[FormatMagicBytes];
  // A file shorter than the signature bytes is tested on what was read; a failed or empty read
  // counts as not JPEG XR.
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  return got > 0 && DetectFormat(head, static_cast<size_t>(got)) == TImageFormat::JpegXr;
}

using TDecoder = void (*)(TByteSpan, TBitmap&);

TDecoder ChooseDecoder(TByteSpan data, TPixelFormat format) {
  switch (DetectFormat(data.Data, data.Size)) {
    // For pf24bit the JPEG decoder variant that gives blue, green, red directly is used.
    case TImageFormat::Jpeg: return format == pf24bit ? detail::DecodeJpegBgr : detail::DecodeJpeg;
    case TImageFormat::Png: return detail::DecodePng;
    case TImageFormat::Gif: return detail::DecodeGif;
    case TImageFormat::JpegXr: return detail::DecodeJxr;
    case TImageFormat::Tiff: return detail::DecodeTiff;
    case TImageFormat::Bmp: return detail::DecodeBmp;
    case TImageFormat::Ico: return detail::DecodeIco;
    case TImageFormat::Unknown: break;
  }
  return nullptr;
}

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Runs a decoder into `out` as DecodeImageMemory promises: `out` untouched on failure.
bool Decoded(const std::function<void(TBitmap&)>& decode, TBitmap& out, std::string* error, TPixelFormat format) {
  try {
    TBitmap picture;
    decode(picture);
    picture.SetPixelFormat(format);
    out.TakeOver(picture);
    return true;
  } catch (const EOutOfMemory&) {
    throw;
  } catch (const EKestruneError& e) {
    return Fail(error, e.what());
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Not enough memory to decode the picture");
  }
}

}  // namespace

bool DecodeImageMemory(const uint8_t* data, size_t size, TBitmap& out, std::string* error, TPixelFormat format) {
  const TByteSpan span{data, size};
  const TDecoder decode = ChooseDecoder(span, format);
  if (!decode) return Fail(error, "The file is not in a picture format that can be read");
  return Decoded([&](TBitmap& picture) { decode(span, picture); }, out, error, format);
}

bool DecodeImageFile(const std::string& path, TBitmap& out, std::string* error, TPixelFormat format) {
  int fd = -1;
  try {
    // Messages from opening already name the path, so this return skips the path prefix added
    // below.
    fd = OpenPictureFile(path);
  } catch (const EKestruneError& e) {
    return Fail(error, e.what());
  }
  // From here on the descriptor is closed on every return and every throw.
  const detail::TDescriptorCloser closer{fd};
  bool decoded = false;
  if (IsJpegXrFile(fd)) {
    decoded = Decoded([fd](TBitmap& picture) { detail::DecodeJxrFile(fd, picture); }, out, error, format);
  } else {
    TMemoryBlock bytes;
    try {
      // Read failures also name the path already and return early. Only failures from the decoders
      // reach the prefix below.
      bytes = ReadWholeFile(fd, path);
    } catch (const EOutOfMemory&) {
      throw;
    } catch (const EKestruneError& e) {
      return Fail(error, e.what());
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory("Not enough memory to read " + path);
    }
    decoded = DecodeImageMemory(bytes.Data(), bytes.Size(), out, error, format);
  }
  if (decoded) return true;
  // Decoder messages don't name the file, so the path is put in front of them.
  if (error) *error = path + ": " + *error;
  return false;
}

}  // namespace kestrune
