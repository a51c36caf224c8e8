/*
 * TReadStream reads a regular file through a 4096-byte window filled by pread at the current
 * position. Read copies from that window and refills it whenever the position falls outside it.
 * Seek only moves the position, and the next Read finds out whether the window still covers it.
 * The free helpers read exact byte counts through that stream and throw EKestruneError on a short
 * read, so a caller never sees a partial value.
 */
#include "imageio/Helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Errors.h"

namespace kestrune {
namespace {

[[noreturn]] void FailShortRead() { throw EKestruneError("Unexpected end of file"); }

// The run goes into a 1024-byte stack array, and a negative length would become a huge size_t, so
// both are refused before any read.
void CheckRunLength(int length) {
  if (length < 0 || length > ScratchBufferSize) {
    throw EKestruneError("Read of " + std::to_string(length) + " bytes is beyond the buffer");
  }
}

void ReadExactly(TReadStream& stream, uint8_t* buffer, size_t count) {
  if (stream.Read(buffer, count) != count) FailShortRead();
}

}  // namespace

TReadStream::TReadStream(const std::string& fileName) {
  // O_NONBLOCK keeps a named pipe from stalling the open; it is refused just below.
  fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) throw EKestruneError("Cannot open file \"" + fileName + "\": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd_);
    throw EKestruneError("Cannot open file \"" + fileName + "\": not a regular file");
  }
  // Seek checks every position against this size from fstat.
  size_ = info.st_size;
}

TReadStream::~TReadStream() { ::close(fd_); }

bool TReadStream::Refill() {
  // The window always starts at the current position; on end of file or error it is left empty so
  // Read stops with what it has.
  bufferStart_ = position_;
  bufferLength_ = 0;
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer_, sizeof buffer_, position_);
    // An interrupted read is retried; any other error and end of file both give false, and Read
    // cannot tell them apart.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bufferLength_ = static_cast<size_t>(got);
    return true;
  }
}

size_t TReadStream::Read(uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    // Negative after a seek backwards; for example, with bufferStart_ 0 and 4096 bytes buffered,
    // Seek(5000) gives offset 5000, which is out of range, so the window is refilled from 5000.
    const int64_t offset = position_ - bufferStart_;
    if (offset < 0 || offset >= static_cast<int64_t>(bufferLength_)) {
      if (!Refill()) break;
      continue;
    }
    const size_t take = std::min(count - done, bufferLength_ - static_cast<size_t>(offset));
    std::memcpy(buffer + done, buffer_ + offset, take);
    done += take;
    position_ += static_cast<int64_t>(take);
  }
  return done;
}

int64_t TReadStream::Seek(int64_t position) {
  // Position equal to size is allowed and leaves the stream at end of file.
  if (position >= 0 && position <= size_) position_ = position;
  return position_;
}

uint8_t ReadByte(TReadStream& stream) {
  uint8_t byte = 0;
  ReadExactly(stream, &byte, 1);
  return byte;
}

std::string ReadAnsiString(TReadStream& stream, int length) {
  CheckRunLength(length);
  uint8_t scratch[ScratchBufferSize];
  ReadExactly(stream, scratch, static_cast<size_t>(length));
  return std::string(reinterpret_cast<const char*>(scratch), static_cast<size_t>(length));
}

void Skip(TReadStream& stream, int count) {
  CheckRunLength(count);
  uint8_t scratch[ScratchBufferSize];
  ReadExactly(stream, scratch, static_cast<size_t>(count));
}

uint32_t ReadEndianInteger(TReadStream& stream, int size, bool littleEndian) {
  if (size < 0 || size > 4) throw EKestruneError("out of range");
  uint32_t result = 0;
  for (int k = 0; k < size; ++k) {
    const uint32_t byte = ReadByte(stream);
    // For bytes 0x12 then 0x34, little-endian gives 0x3412 and big-endian gives 0x1234; size 0
    // gives 0 without reading.
    result = littleEndian ? result | (byte << (8 * k)) : (result << 8) | byte;
  }
  return result;
}

}  // namespace kestrune
