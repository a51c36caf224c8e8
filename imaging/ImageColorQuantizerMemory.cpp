#include <memory>
#include <mutex>
#include <utility>

#include "imaging/ImageColorQuantizerSteps.h"

namespace kestrune::quantizer_detail {
namespace {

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

}  // namespace kestrune::quantizer_detail
