#pragma once

#include <cstdint>
#include <string>

#include "batch/FileWork.h"
#include "imaging/ImageFilters.h"

namespace kestrune {

struct TRunState;

// The steps of one file on the window thread, in the order the run calls them. A false
// result stops the run after this file (an abort, or a rejected trim rectangle). Errors
// raise EKestruneError (or pass a library's exception on) and fail the file.

// The file record and the dialog for the file at Index.
void BeginFile(TRunState& State);
// Decodes the file that BeginFile began; a file that no decoder reads fails, after the
// decoder's reason is logged.
void DecodeCurrentFile(TRunState& State);
// The steps after BeginFile, through the output.
[[nodiscard]] bool FinishFile(TRunState& State);

// "Left,Top,Right,Bottom"; any other number of items gives the whole picture, an item that
// does not read as an integer its edge of the picture.
TRect ParseTrimRect(const std::string& Text, int32_t Width, int32_t Height);

// Shows the situation text and lets pending window messages through.
void ShowSituation(TRunState& State, const std::string& Text);

// The window thread's own trace: shows at once, polls the dialog.
class TWindowTrace final : public IStepTrace {
 public:
  explicit TWindowTrace(TRunState& State) : state_(State) {}
  void Situation(const std::string& Text) override;
  bool Poll() override;
  void TrimRejected() override;
  bool Sized(int32_t, int32_t) override { return true; }

 private:
  TRunState& state_;
};

// The file in process as the window thread's steps see it.
TFileWork WindowWork(TRunState& State, IStepTrace& Trace);

}  // namespace kestrune
