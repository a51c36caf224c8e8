#include "codecs/JxrDecoder.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "codecs/DecoderSupport.h"
#include "codecs/PictureHeader.h"
#include "codecs/jxr/JxrDecode.h"
#include "platform/Process.h"

namespace kestrune::detail {
namespace {

using TClock = TChildProcess::TClock;
using std::chrono::milliseconds;

std::mutex HelperMutex;
TJxrHelper Helper;

TJxrHelper CurrentHelper() {
  std::lock_guard lock(HelperMutex);
  TJxrHelper helper = Helper;
  if (helper.Program.empty()) {
    helper.Program = ExecutableFolder() + "/" + JxrHelperName;
    helper.Arguments = {std::to_string(::getpid())};
  }
  return helper;
}

// The input is the file's bytes or its open descriptor.
template <class TInput>
std::unique_ptr<TChildProcess> StartHelper(const TJxrHelper& helper, TInput input) {
  try {
    return std::make_unique<TChildProcess>(helper.Program, helper.Arguments, input);
  } catch (const EKestruneError& e) {
    DecodeFail(std::string("The JPEG XR decoder cannot be used. ") + e.what());
  }
}

std::string LastLine(std::string text) {
  text.erase(text.find_last_not_of("\r\n\t ") + 1);
  return text.substr(text.find_last_of('\n') + 1);
}

// "10 s", "0.3 s", "12.125 s": the limit as it was applied.
std::string Seconds(milliseconds time) {
  std::string text = std::to_string(time.count() / 1000);
  if (const int64_t rest = time.count() % 1000; rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text + " s";
}

// The helper's last line of standard error is its own message when it refused the file, and
// the library's (an assertion, say) when it crashed.
[[noreturn]] void FailFromHelper(TChildProcess& child, TClock::time_point deadline, milliseconds allowed) {
  const TChildExit exit = child.Wait(deadline);
  switch (exit.Way) {
    case TChildExit::KilledAtDeadline:
      DecodeFail("The JPEG XR decoder took longer than " + Seconds(allowed) + " and was stopped");
    case TChildExit::KilledOnAbort:
      DecodeFail("The JPEG XR decoder was stopped because the run was aborted");
    case TChildExit::KilledAtExit:
      DecodeFail("The JPEG XR decoder was stopped because the program is ending");
    case TChildExit::KilledOnFailure:
      DecodeFail("The JPEG XR decoder was stopped because it could not be watched");
    case TChildExit::Exited:
    case TChildExit::Signalled:
      break;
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

namespace {

// The picture's share of the budget was reserved from the header: a helper that sends a
// larger picture than it says is refused before any of it is taken.
template <class TInput>
void DecodeWithHelper(TInput input, const TPictureHeader& header, TBitmap& out) {
  const TJxrHelper helper = CurrentHelper();
  const auto start = TClock::now();
  milliseconds allowed = JxrTimeAllowed(helper.BaseTime, header.FileBytes, 0);
  const std::unique_ptr<TChildProcess> child = StartHelper(helper, input);
  TJxrPictureSize size{};
  if (!child->Read(&size, sizeof size, start + allowed)) FailFromHelper(*child, start + allowed, allowed);
  if (size.Magic != TJxrPictureSize::Tag) DecodeFail(helper.Program + " is not the JPEG XR decoder of this program");
  const uint64_t pixels = uint64_t(std::max(size.Width, 0)) * uint64_t(std::max(size.Height, 0));
  if (header.Known && pixels > uint64_t(header.Width) * uint64_t(header.Height)) {
    DecodeFail("The JPEG XR picture is larger than its header says");
  }
  PrepareBitmapForOverwrite(size.Width, size.Height, pf32bit, out);
  allowed = JxrTimeAllowed(helper.BaseTime, header.FileBytes, pixels);
  // pf32bit rows are exactly 4 x width bytes.
  const size_t bytes = size_t{4} * static_cast<size_t>(size.Width) * static_cast<size_t>(size.Height);
  if (!child->Read(out.ScanLine(0), bytes, start + allowed)) FailFromHelper(*child, start + allowed, allowed);
  const TChildExit exit = child->Wait(start + allowed);
  if (exit.Way != TChildExit::Exited || exit.Code != 0) FailFromHelper(*child, start + allowed, allowed);
}

}  // namespace

// The library asserts on some damaged containers and reads far out of bounds on some damaged
// entropy data: a helper process runs it, so that such a file fails alone.
void DecodeJxr(TByteSpan file, TBitmap& out) {
  DecodeWithHelper(std::span(file.Data, file.Size), ReadPictureHeader(file.Data, file.Size), out);
}

void DecodeJxrFile(int fd, TBitmap& out) { DecodeWithHelper(fd, ReadPictureHeader(fd), out); }

}  // namespace kestrune::detail
