#include "codecs/ImageDecoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/DecoderSupport.h"
#include "platform/ReusedMemory.h"

namespace kestrune {
namespace {

using detail::TByteSpan;

// Far above any picture the pixel cap admits, so it only bounds what a read may allocate.
constexpr int64_t MaxFileSize = int64_t{4} << 30;

struct TDescriptorCloser {
  int Fd;
  ~TDescriptorCloser() { ::close(Fd); }
};

[[noreturn]] void FailToRead(const std::string& path, int code) {
  detail::DecodeFail("Cannot read " + path + ": " + std::strerror(code));
}

// Into a reused block: the files of a run are read one after another. Opened without
// waiting, so that a pipe put in a picture's place fails instead of blocking the run.
TMemoryBlock ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) detail::DecodeFail("Cannot open " + path + ": " + std::strerror(errno));
  const TDescriptorCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) FailToRead(path, errno);
  if (!S_ISREG(info.st_mode)) detail::DecodeFail(path + " is not a regular file");
  if (info.st_size > MaxFileSize) detail::DecodeFail(path + " is too large to decode");
  TMemoryBlock bytes(static_cast<size_t>(info.st_size), false);
  size_t done = 0;
  while (done < bytes.Size()) {
    const ssize_t got = ::read(fd, bytes.Data() + done, bytes.Size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) FailToRead(path, errno);
    if (got == 0) detail::DecodeFail("Cannot read " + path + ": the file became shorter while it was read");
    done += static_cast<size_t>(got);
  }
  return bytes;
}

bool StartsWith(TByteSpan data, const char* magic, size_t length) {
  return data.Size >= length && std::memcmp(data.Data, magic, length) == 0;
}

using TDecoder = void (*)(TByteSpan, TBitmap&);

TDecoder ChooseDecoder(TByteSpan data, TPixelFormat format) {
  if (StartsWith(data, "\xFF\xD8\xFF", 3)) return format == pf24bit ? detail::DecodeJpegBgr : detail::DecodeJpeg;
  if (StartsWith(data, "\x89PNG\r\n\x1A\n", 8)) return detail::DecodePng;
  if (StartsWith(data, "GIF87a", 6) || StartsWith(data, "GIF89a", 6)) return detail::DecodeGif;
  if (StartsWith(data, "II\xBC\x01", 4) || StartsWith(data, "II\xBC\x00", 4)) return detail::DecodeJxr;
  if (StartsWith(data, "II*\0", 4) || StartsWith(data, "MM\0*", 4) || StartsWith(data, "II+\0", 4) ||
      StartsWith(data, "MM\0+", 4)) {
    return detail::DecodeTiff;
  }
  if (StartsWith(data, "BM", 2)) return detail::DecodeBmp;
  if (StartsWith(data, "\0\0\1\0", 4)) return detail::DecodeIco;
  return nullptr;
}

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

bool DecodeImageMemory(const uint8_t* data, size_t size, TBitmap& out, std::string* error, TPixelFormat format) {
  const TByteSpan span{data, size};
  const TDecoder decode = ChooseDecoder(span, format);
  if (!decode) return Fail(error, "The file is not in a picture format that can be read");
  try {
    TBitmap picture;
    decode(span, picture);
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

bool DecodeImageFile(const std::string& path, TBitmap& out, std::string* error, TPixelFormat format) {
  TMemoryBlock bytes;
  try {
    bytes = ReadWholeFile(path);
  } catch (const EOutOfMemory&) {
    throw;
  } catch (const EKestruneError& e) {
    return Fail(error, e.what());
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Not enough memory to read " + path);
  }
  if (DecodeImageMemory(bytes.Data(), bytes.Size(), out, error, format)) return true;
  if (error) *error = path + ": " + *error;
  return false;
}

}  // namespace kestrune
