#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrune {

// A read-only file opened for one reader. Only regular files open; the size is known from
// the start so every seek can be checked against it.
class TReadStream {
 public:
  // Throws EKestruneError when the file cannot be opened.
  explicit TReadStream(const std::string& fileName);
  TReadStream(const TReadStream&) = delete;
  TReadStream& operator=(const TReadStream&) = delete;
  ~TReadStream();

  // Reads up to count bytes and returns how many were read.
  size_t Read(uint8_t* buffer, size_t count);
  // Moves to position (from the start of the file) and returns the position reached:
  // a position beyond the end is not reached, the stream stays where it was.
  int64_t Seek(int64_t position);
  int64_t Position() const { return position_; }
  int64_t Size() const { return size_; }

 private:
  bool Refill();

  int fd_ = -1;
  int64_t size_ = 0;
  int64_t position_ = 0;
  // Bytes of the file from bufferStart_ on; one system read serves many small reads.
  uint8_t buffer_[4096];
  int64_t bufferStart_ = 0;
  size_t bufferLength_ = 0;
};

// The longest run that ReadAnsiString and Skip take at once.
constexpr int ScratchBufferSize = 1024;

// Each of these throws EKestruneError when the file ends before the bytes were read.
uint8_t ReadByte(TReadStream& stream);
// Exactly length bytes, NULs included; a length outside 0 to ScratchBufferSize throws.
std::string ReadAnsiString(TReadStream& stream, int length);
void Skip(TReadStream& stream, int count);
// An unsigned number of size bytes (0 to 4, else "out of range") in the given byte order.
uint32_t ReadEndianInteger(TReadStream& stream, int size, bool littleEndian);

}  // namespace kestrune
