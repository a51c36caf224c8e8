#include <sys/mman.h>

#include <cstdint>
#include <string>

#include "imaging/ImageColorQuantizerSteps.h"
#include "platform/Errors.h"

namespace kestrune::quantizer_detail {
namespace {

constexpr size_t HugePage = size_t{2} << 20;

}  // namespace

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
