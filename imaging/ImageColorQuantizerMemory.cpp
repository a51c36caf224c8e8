#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "imaging/ImageColorQuantizerSteps.h"
#include "platform/Errors.h"

namespace kestrune::quantizer_detail {
namespace {

constexpr size_t HugePage = size_t{2} << 20;

std::mutex& KeptHistogramMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unique_ptr<THistogram>& KeptHistogram() {
  static std::unique_ptr<THistogram> histogram;
  return histogram;
}

}  // namespace

// Clearing the cells that one picture touched costs far less than faulting in 64 MiB of
// fresh zero pages on every call.
std::unique_ptr<THistogram> TakeHistogram() {
  {
    std::lock_guard lock(KeptHistogramMutex());
    if (KeptHistogram()) return std::move(KeptHistogram());
  }
  return std::make_unique<THistogram>();
}

void KeepHistogram(std::unique_ptr<THistogram> Histogram) {
  std::lock_guard lock(KeptHistogramMutex());
  if (!KeptHistogram()) KeptHistogram() = std::move(Histogram);
}

TZeroedBlock::TZeroedBlock(size_t Bytes) {
  // Anonymous pages come zero-filled; the slack lets the block start on a huge-page boundary.
  mappedBytes_ = Bytes + HugePage;
  mapping_ = mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    throw EKestruneError("Out of memory for the colour tables (" + std::to_string(Bytes) + " bytes)");
  }
  const auto start = (reinterpret_cast<uintptr_t>(mapping_) + HugePage - 1) & ~(HugePage - 1);
  data_ = reinterpret_cast<void*>(start);
  // Only advice: where huge pages are refused the block works the same with small ones.
  madvise(data_, Bytes, MADV_HUGEPAGE);
}

TZeroedBlock::~TZeroedBlock() {
  if (mapping_ != nullptr) munmap(mapping_, mappedBytes_);
}

}  // namespace kestrune::quantizer_detail
