#include "codecs/JxrDecoder.h"

#include <memory>
#include <mutex>

#include "codecs/DecoderSupport.h"
#include "codecs/jxr/JxrDecode.h"
#include "platform/Process.h"

namespace kestrune::detail {
namespace {

using TClock = TChildProcess::TClock;
using std::chrono::milliseconds;

// Far below what the library does on a loaded machine, so that only a helper that hangs
// or is stopped runs out of time.
constexpr int64_t FileBytesPerSecond = int64_t{1} << 20;
constexpr int64_t PixelsPerSecond = int64_t{1} << 22;

std::mutex HelperMutex;
TJxrHelper Helper;

TJxrHelper CurrentHelper() {
  std::lock_guard lock(HelperMutex);
  TJxrHelper helper = Helper;
  if (helper.Program.empty()) helper.Program = ExecutableFolder() + "/" + JxrHelperName;
  return helper;
}

std::unique_ptr<TChildProcess> StartHelper(const TJxrHelper& helper, TByteSpan file) {
  try {
    return std::make_unique<TChildProcess>(helper.Program, helper.Arguments, std::span(file.Data, file.Size));
  } catch (const EKestruneError& e) {
    DecodeFail(std::string("The JPEG XR decoder cannot be used. ") + e.what());
  }
}

std::string LastLine(std::string text) {
  text.erase(text.find_last_not_of("\r\n\t ") + 1);
  return text.substr(text.find_last_of('\n') + 1);
}

// The helper's last line of standard error is its own message when it refused the file, and
// the library's (an assertion, say) when it crashed.
[[noreturn]] void FailFromHelper(TChildProcess& child, TClock::time_point deadline, milliseconds allowed) {
  const TChildExit exit = child.Wait(deadline);
  if (exit.Way == TChildExit::TimedOut) {
    DecodeFail("The JPEG XR decoder took longer than " + std::to_string((allowed.count() + 999) / 1000) +
               " s and was stopped");
  }
  const std::string said = LastLine(child.ErrorOutput());
  if (exit.Way == TChildExit::Exited && exit.Code == 1 && !said.empty()) DecodeFail(said);
  std::string message = "The JPEG XR data cannot be decoded: the decoder failed on damaged data";
  if (!said.empty()) message += " (" + said + ")";
  DecodeFail(message);
}

}  // namespace

void SetJxrHelper(const TJxrHelper& helper) {
  std::lock_guard lock(HelperMutex);
  Helper = helper;
}

// The library asserts on some damaged containers and reads far out of bounds on some damaged
// entropy data: a helper process runs it, so that such a file fails alone.
void DecodeJxr(TByteSpan file, TBitmap& out) {
  const TJxrHelper helper = CurrentHelper();
  const auto start = TClock::now();
  milliseconds allowed = helper.BaseTime + milliseconds(static_cast<int64_t>(file.Size) * 1000 / FileBytesPerSecond);
  const std::unique_ptr<TChildProcess> child = StartHelper(helper, file);
  TJxrPictureSize size{};
  if (!child->Read(&size, sizeof size, start + allowed)) FailFromHelper(*child, start + allowed, allowed);
  if (size.Magic != TJxrPictureSize::Tag) DecodeFail(helper.Program + " is not the JPEG XR decoder of this program");
  PrepareBitmapForOverwrite(size.Width, size.Height, pf32bit, out);
  allowed += milliseconds(int64_t{size.Width} * size.Height * 1000 / PixelsPerSecond);
  // pf32bit rows are exactly 4 x width bytes.
  const size_t bytes = size_t{4} * static_cast<size_t>(size.Width) * static_cast<size_t>(size.Height);
  if (!child->Read(out.ScanLine(0), bytes, start + allowed)) FailFromHelper(*child, start + allowed, allowed);
  const TChildExit exit = child->Wait(start + allowed);
  if (exit.Way != TChildExit::Exited || exit.Code != 0) FailFromHelper(*child, start + allowed, allowed);
}

}  // namespace kestrune::detail
