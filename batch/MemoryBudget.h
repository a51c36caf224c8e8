#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "imaging/ImageTypes.h"
#include "platform/Bitmap.h"

namespace kestrune {

class TSettings;

// The memory that the files worked on ahead hold at once: their pictures, what their
// steps make of them and what their decoders hold. A reservation that does not fit fails;
// the file that the window thread does itself is the one beyond it. Any thread.
class TMemoryBudget {
 public:
  explicit TMemoryBudget(uint64_t Limit) : limit_(Limit) {}
  uint64_t Limit() const { return limit_; }
  // False when Bytes would pass the limit or a file runs alone.
  bool TryReserve(uint64_t Bytes);
  // Counts memory that is held already, whatever the limit.
  void Reserve(uint64_t Bytes);
  // Wakes the window thread, which may be waiting for the budget to empty.
  void Release(uint64_t Bytes);
  // While a file runs alone no reservation succeeds; Idle tells when none is left.
  void SetAlone(bool Alone);
  bool Idle() const;

 private:
  const uint64_t limit_;
  mutable std::mutex mutex_;
  uint64_t used_ = 0;   // guarded by mutex_
  bool alone_ = false;  // guarded by mutex_
};

// What one file's work holds of a budget, given back when the share goes. Used by one
// thread at a time.
class TBudgetShare {
 public:
  TBudgetShare() = default;
  explicit TBudgetShare(TMemoryBudget& Budget) : budget_(&Budget) {}
  TBudgetShare(TBudgetShare&& Other) noexcept;
  TBudgetShare& operator=(TBudgetShare&& Other) noexcept;
  ~TBudgetShare();

  uint64_t Bytes() const { return bytes_; }
  // The share made Bytes; false, and the share as it was, when growing does not fit.
  bool TryResize(uint64_t Bytes);
  // The share grown to Bytes whatever the limit, for memory that is held already.
  void Hold(uint64_t Bytes);

 private:
  void ShrinkTo(uint64_t Bytes);

  TMemoryBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

// The limit of a run: 1 GiB or a quarter of physical memory, whichever is smaller, unless
// SetPictureBudget has set one.
uint64_t PictureBudget();
// 0: the default again.
void SetPictureBudget(uint64_t Bytes);

// What the decode of Name holds at its peak, or its picture as the steps work on it if
// that is more, from the file's header before anything is decoded; nothing when the
// header does not tell (a format without a cheap size, a file left to the plug-ins).
std::optional<uint64_t> DecodeEstimate(const TSettings& Settings, const std::string& Name);
// A decoded picture as its steps and output work on it: itself and, beside it, the picture
// that a step makes of it or what the reduction and writer for the pattern's extension hold
// (imageio/ImageSaver.h), whichever is more.
uint64_t WorkingBytes(const TSettings& Settings, const TBitmap& Picture);
// The finished picture as it is reduced and written to Name: itself and what the reduction
// and writer hold beside it.
uint64_t OutputWorkBytes(const TSettings& Settings, const TBitmap& Picture, const std::string& Name, bool Grayscale);
// The chain's steps, from the output size that Info holds before they run: a pass holds
// the picture it reads and the one it writes, the resize also the picture between its two
// passes.
uint64_t ChainBytes(const TSettings& Settings, const TBitmap& Picture, const TProcInfo& Info);

}  // namespace kestrune
