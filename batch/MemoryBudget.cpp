/*
 * Keeps a count of the memory that files worked on ahead of their turn hold, against one limit,
 * and estimates what each stage of a file's work holds. TMemoryBudget guards its running total and
 * its alone flag with a single mutex, so any thread may reserve or release. Each file holds a
 * TBudgetShare: TryResize grows it only within the limit, Hold grows it regardless, and shrinking,
 * move-assignment and destruction give bytes back, which wakes the window thread. DecodeEstimate
 * sizes a file from its header before decoding; WorkingBytes, ChainBytes and OutputWorkBytes size
 * the later stages from the decoded picture.
 */
#include "batch/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "batch/LoadFormat.h"
#include "batch/OutputStep.h"
#include "codecs/PictureHeader.h"
#include "imageio/ImageSaver.h"
#include "platform/MessagePump.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

// Zero means no override is set. It is atomic so that any thread may set it or read it.
std::atomic<uint64_t> BudgetOverride{0};

// Whether a step after the decode may make a new picture while it holds the one it reads:
// any step besides the resize.
bool StepsReplacePicture(const TSettings& Settings) {
  if (Settings.AutoRotate() || Settings.DoWhite() || Settings.DoTrim() || Settings.DoTurnOver() || Settings.DoRotate())
    return true;
  // ChainStepRuns gives false for the resize ("6"), so the resize never counts here; ChainBytes
  // counts it separately.
  for (const char step : Settings.FilterOrder())
    if (ChainStepRuns(Settings, step)) return true;
  return false;
}

// The picture, and beside it what its steps make of it or what its output holds, whichever
// is more; the output of a pattern that does not fix its extension may be any.
uint64_t HeldWhileWorked(const TSettings& Settings, int32_t Width, int32_t Height, TPixelFormat Format) {
  const uint64_t picture = PictureBytes(Width, Height, Format);
  const std::string extension = LiteralExtension(Settings.FilePattern());
  const TSaveOptions options = SaveOptionsOf(Settings, false);
  // When the pattern does not fix an extension, the largest output of any writer is assumed.
  const uint64_t output = extension.empty() ? LargestOutputBytes(Width, Height, Format, options)
                                            : OutputBytes(extension, Width, Height, Format, options);
  // For example, with a 10 MB picture, steps that replace it and a 4 MB output, this gives 10 +
  // max(10, 4) = 20 MB. With no such steps it gives 10 + 4 = 14 MB.
  return picture + std::max(StepsReplacePicture(Settings) ? picture : 0, output);
}

}  // namespace

bool TMemoryBudget::TryReserve(uint64_t Bytes) {
  std::lock_guard lock(mutex_);
  // The min keeps the subtraction from wrapping when Reserve has pushed used_ past the limit. With
  // limit 100 and used 120, the room is 0, so only a request of 0 bytes succeeds.
  if (alone_ || Bytes > limit_ - std::min(used_, limit_)) return false;
  used_ += Bytes;
  return true;
}

// Neither the limit nor the alone flag is checked, so used_ may exceed limit_.
void TMemoryBudget::Reserve(uint64_t Bytes) {
  std::lock_guard lock(mutex_);
  used_ += Bytes;
}

void TMemoryBudget::Release(uint64_t Bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= Bytes;
  }
  // The wake comes after the lock is released, so the woken window thread can read Idle without
  // waiting on the mutex.
  WakeWindowThread();
}

void TMemoryBudget::SetAlone(bool Alone) {
  std::lock_guard lock(mutex_);
  alone_ = Alone;
}

bool TMemoryBudget::Idle() const {
  std::lock_guard lock(mutex_);
  return used_ == 0;
}

// The moved-from share is left with no budget and 0 bytes, so its destructor releases nothing a
// second time.
TBudgetShare::TBudgetShare(TBudgetShare&& Other) noexcept
    : budget_(std::exchange(Other.budget_, nullptr)), bytes_(std::exchange(Other.bytes_, 0)) {}

TBudgetShare& TBudgetShare::operator=(TBudgetShare&& Other) noexcept {
  if (this != &Other) {
    // This share's own bytes go back before it takes over Other's.
    ShrinkTo(0);
    budget_ = std::exchange(Other.budget_, nullptr);
    bytes_ = std::exchange(Other.bytes_, 0);
  }
  return *this;
}

TBudgetShare::~TBudgetShare() { ShrinkTo(0); }

bool TBudgetShare::TryResize(uint64_t Bytes) {
  // Shrinking or staying the same size always succeeds, releasing only the difference.
  if (Bytes <= bytes_) {
    ShrinkTo(Bytes);
    return true;
  }
  // A share made without a budget cannot grow. Otherwise only the growth is reserved: a share of
  // 30 resized to 50 reserves 20.
  if (budget_ == nullptr || !budget_->TryReserve(Bytes - bytes_)) return false;
  bytes_ = Bytes;
  return true;
}

void TBudgetShare::Hold(uint64_t Bytes) {
  // Hold never shrinks a share. A share without a budget does not record the bytes.
  if (Bytes <= bytes_ || budget_ == nullptr) return;
  budget_->Reserve(Bytes - bytes_);
  bytes_ = Bytes;
}

void TBudgetShare::ShrinkTo(uint64_t Bytes) {
  if (budget_ != nullptr && Bytes < bytes_) budget_->Release(bytes_ - Bytes);
  bytes_ = std::min(bytes_, Bytes);
}

uint64_t PictureBudget() {
  if (const uint64_t bytes = BudgetOverride.load()) return bytes;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  // If sysconf fails, physical memory counts as 0, and so does the limit. With 8 GiB the result is
  // min(1 GiB, 2 GiB) = 1 GiB; with 2 GiB it is 512 MiB.
  const uint64_t physical = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
  return std::min<uint64_t>(uint64_t{1} << 30, physical / 4);
}

void SetPictureBudget(uint64_t Bytes) { BudgetOverride.store(Bytes); }

std::optional<uint64_t> DecodeEstimate(const TSettings& Settings, const std::string& Name) {
  // With the built-in decoders disabled, the header is not read.
  if (Settings.DisableIL()) return std::nullopt;
  const TPictureHeader header = ReadPictureHeader(Name);
  if (!header.Known) return std::nullopt;
  const TPixelFormat format = LoadFormat(Settings);
  const uint64_t working = HeldWhileWorked(Settings, header.Width, header.Height, format);
  // Whichever peak is higher counts: the decoder's own or the picture as its steps work on it.
  return std::max(DecodeBytes(header, format), working);
}

uint64_t WorkingBytes(const TSettings& Settings, const TBitmap& Picture) {
  return HeldWhileWorked(Settings, Picture.Width(), Picture.Height(), Picture.PixelFormat());
}

uint64_t OutputWorkBytes(const TSettings& Settings, const TBitmap& Picture, const std::string& Name, bool Grayscale) {
  const TPixelFormat format = Picture.PixelFormat();
  return PictureBytes(Picture.Width(), Picture.Height(), format) +
         OutputBytes(Name, Picture.Width(), Picture.Height(), format, SaveOptionsOf(Settings, Grayscale));
}

uint64_t ChainBytes(const TSettings& Settings, const TBitmap& Picture, const TProcInfo& Info) {
  const TPixelFormat format = Picture.PixelFormat();
  const uint64_t now = PictureBytes(Picture.Width(), Picture.Height(), format);
  // The resize counts only when the size changes and "6" is in FilterOrder.
  const bool resized = (Info.NewWidth != Info.Width || Info.NewHeight != Info.Height) &&
                       Settings.FilterOrder().find('6') != std::string::npos;
  if (!resized) return WorkingBytes(Settings, Picture);
  const uint64_t out = PictureBytes(Info.NewWidth, Info.NewHeight, format);
  const uint64_t between = PictureBytes(Info.NewWidth, Picture.Height(), format);
  // For sizes proportional to pixel count, take a current size N. Halving both sides gives out =
  // N/4 and between = N/2, so the maximum is 2N. Doubling both sides gives out = 4N and between =
  // 2N, so the maximum is max(2N, 8N, 6N) = 8N. Between has the new width and the old height.
  return std::max({2 * now, 2 * out, std::max(now, out) + between});
}

}  // namespace kestrune
