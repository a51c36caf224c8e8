#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

// A block of memory for a picture or a decoder buffer. Large blocks are not given back to
// the system when they go: they wait for the next request of a similar size, so that the
// files of a run do not fault fresh pages in one after another. Any thread may take and
// drop blocks.
class TMemoryBlock {
 public:
  TMemoryBlock() = default;
  // Throws EKestruneError when the memory cannot be had. The bytes are zero when Zeroed,
  // otherwise undefined.
  TMemoryBlock(size_t Bytes, bool Zeroed);
  TMemoryBlock(const TMemoryBlock&) = delete;
  TMemoryBlock& operator=(const TMemoryBlock&) = delete;
  TMemoryBlock(TMemoryBlock&& Other) noexcept;
  TMemoryBlock& operator=(TMemoryBlock&& Other) noexcept;
  ~TMemoryBlock();

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  void Release() noexcept;

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // 0 for a block of the ordinary heap
};

// Throws the EOutOfMemory of memory that cannot be had, with the bytes asked.
[[noreturn]] void ThrowOutOfMemory(size_t Bytes);

// Blocks waiting for reuse never hold more than the largest block handed out since the
// last ReleaseIdleMemory plus this margin: room for the small pictures of every file in
// flight, while more would only raise the peak of a run of large ones.
constexpr size_t IdleMemoryMargin = size_t{16} << 20;

// Sets the heap's thresholds for the libraries' large buffers, and one heap for all
// threads; once, as the program starts, before any thread runs.
void TuneHeapForPictures();

// Gives every waiting block, and what the heap keeps free, back to the system and starts
// the bound afresh; a run calls it when it ends.
void ReleaseIdleMemory();
// The bytes that wait for reuse now.
size_t IdleMemoryBytes();

}  // namespace kestrune
