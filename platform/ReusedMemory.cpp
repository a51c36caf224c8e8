#include "platform/ReusedMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include "platform/Errors.h"

namespace kestrune {
namespace {

// From here on a block is worth a huge page of its own: the heap's arenas, one per thread,
// would fault in fresh pages for the files that other threads freed. Smaller blocks come
// from the heap.
constexpr size_t ReusedBlockMinimum = size_t{1} << 20;
constexpr size_t HugePageBytes = size_t{2} << 20;
// The largest threshold that the heap takes.
constexpr size_t HeapMappingThreshold = size_t{32} << 20;

size_t RoundedCapacity(size_t bytes) { return (bytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes; }

// Aligned to a huge page, so that the kernel can back every part of it with huge pages:
// faulting a large picture in 4 KiB pages costs far more than the work on it on some
// machines. The hint is only a hint; nothing fails without it.
uint8_t* MapBlock(size_t capacity) {
  const size_t span = capacity + HugePageBytes;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t start = (first + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
  const size_t head = start - first;
  if (head > 0) munmap(mapped, head);
  if (span - head > capacity) munmap(reinterpret_cast<void*>(start + capacity), span - head - capacity);
  madvise(reinterpret_cast<void*>(start), capacity, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(start);
}

struct TIdleBlock {
  uint8_t* Data;
  size_t Capacity;
};

void Unmap(const TIdleBlock& block) {
  // Shadow memory outlives the mapping: a later mapping at the same address must start clean.
  ASAN_UNPOISON_MEMORY_REGION(block.Data, block.Capacity);
  munmap(block.Data, block.Capacity);
}

// Makes a waiting block fit a request: one more than twice too large gives the rest back
// to the system, one too small grows and keeps the pages it has. Null when it cannot grow.
uint8_t* Refit(TIdleBlock block, size_t& capacity) {
  if (block.Capacity >= capacity && block.Capacity <= 2 * capacity) {
    capacity = block.Capacity;
    return block.Data;
  }
  ASAN_UNPOISON_MEMORY_REGION(block.Data, block.Capacity);
  if (block.Capacity > capacity) {
    munmap(block.Data + capacity, block.Capacity - capacity);
    ASAN_POISON_MEMORY_REGION(block.Data, capacity);
    return block.Data;
  }
  void* grown = mremap(block.Data, block.Capacity, capacity, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) {
    munmap(block.Data, block.Capacity);
    return nullptr;
  }
  ASAN_POISON_MEMORY_REGION(grown, capacity);
  return static_cast<uint8_t*>(grown);
}

// The blocks that wait for reuse; any thread.
class TIdleBlocks {
 public:
  // The waiting block that serves a request best, out of the list: the smallest that is
  // large enough, else the largest. Counts the request towards the bound either way.
  std::optional<TIdleBlock> Take(size_t capacity) {
    const std::lock_guard lock(mutex_);
    largest_ = std::max(largest_, capacity);
    if (blocks_.empty()) return std::nullopt;
    const auto better = [capacity](const TIdleBlock& a, const TIdleBlock& b) {
      const bool aFits = a.Capacity >= capacity;
      if (aFits != (b.Capacity >= capacity)) return aFits;
      return aFits ? a.Capacity < b.Capacity : a.Capacity > b.Capacity;
    };
    const auto best = std::min_element(blocks_.begin(), blocks_.end(), better);
    const TIdleBlock block = *best;
    bytes_ -= block.Capacity;
    blocks_.erase(best);
    return block;
  }

  // Keeps the block, letting the oldest waiting ones go while the bound is passed.
  void Put(uint8_t* data, size_t capacity) {
    ASAN_POISON_MEMORY_REGION(data, capacity);
    const std::lock_guard lock(mutex_);
    try {
      blocks_.push_back({data, capacity});
    } catch (const std::bad_alloc&) {
      Unmap({data, capacity});
      return;
    }
    bytes_ += capacity;
    size_t surplus = 0;
    while (bytes_ > largest_ + IdleMemoryMargin) {
      bytes_ -= blocks_[surplus].Capacity;
      Unmap(blocks_[surplus++]);
    }
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(surplus));
  }

  void ReleaseAll() {
    const std::lock_guard lock(mutex_);
    for (const TIdleBlock& block : blocks_) Unmap(block);
    blocks_.clear();
    bytes_ = 0;
    largest_ = 0;
    malloc_trim(0);
  }

  size_t Bytes() {
    const std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;                // guards the fields below
  std::vector<TIdleBlock> blocks_;  // oldest first
  size_t bytes_ = 0;
  size_t largest_ = 0;
};

// Never destroyed: a picture may be freed while the process ends.
TIdleBlocks& IdleBlocks() {
  static auto* blocks = new TIdleBlocks;
  return *blocks;
}

}  // namespace

void ThrowOutOfMemory(size_t Bytes) {
  throw EOutOfMemory("Out of memory for a block of " + std::to_string(Bytes) + " bytes");
}

TMemoryBlock::TMemoryBlock(size_t Bytes, bool Zeroed) : size_(Bytes) {
  if (Bytes == 0) return;
  if (Bytes < ReusedBlockMinimum) {
    data_ = static_cast<uint8_t*>(Zeroed ? std::calloc(Bytes, 1) : std::malloc(Bytes));
    if (data_ == nullptr) ThrowOutOfMemory(Bytes);
    return;
  }
  size_t capacity = RoundedCapacity(Bytes);
  const std::optional<TIdleBlock> idle = IdleBlocks().Take(capacity);
  if (uint8_t* reused = idle ? Refit(*idle, capacity) : nullptr) {
    ASAN_UNPOISON_MEMORY_REGION(reused, Bytes);
    if (Zeroed) std::memset(reused, 0, Bytes);
    data_ = reused;
  } else {
    data_ = MapBlock(capacity);  // fresh pages are zero
    if (data_ == nullptr) ThrowOutOfMemory(Bytes);
    ASAN_POISON_MEMORY_REGION(data_ + Bytes, capacity - Bytes);
  }
  capacity_ = capacity;
}

TMemoryBlock::TMemoryBlock(TMemoryBlock&& Other) noexcept
    : data_(std::exchange(Other.data_, nullptr)),
      size_(std::exchange(Other.size_, 0)),
      capacity_(std::exchange(Other.capacity_, 0)) {}

TMemoryBlock& TMemoryBlock::operator=(TMemoryBlock&& Other) noexcept {
  if (this != &Other) {
    Release();
    data_ = std::exchange(Other.data_, nullptr);
    size_ = std::exchange(Other.size_, 0);
    capacity_ = std::exchange(Other.capacity_, 0);
  }
  return *this;
}

TMemoryBlock::~TMemoryBlock() { Release(); }

void TMemoryBlock::Release() noexcept {
  if (capacity_ > 0) IdleBlocks().Put(data_, capacity_);
  else std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

// The libraries' own large buffers come from the heap: up to the largest size it can
// serve without mapping, and with the margin kept free between files instead of being
// unmapped and faulted in again. One heap serves every thread: pictures have blocks of
// their own, and each further heap would keep a margin of its own and take address space
// that a process under a limit lacks for its pictures.
void TuneHeapForPictures() {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(HeapMappingThreshold));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(IdleMemoryMargin));
  mallopt(M_ARENA_MAX, 1);
}

void ReleaseIdleMemory() { IdleBlocks().ReleaseAll(); }

size_t IdleMemoryBytes() { return IdleBlocks().Bytes(); }

}  // namespace kestrune
