/*
 * THeadlessHost satisfies IBatchHost for benchmarks that drive a batch run without a window.
 * Dialog, taskbar, clipboard, folder and window calls do nothing. Two values persist between
 * calls: the last status text and the local progress percent. The width and height texts are read
 * from the referenced settings on every call.
 */
#pragma once
// The window's side of a batch run for the benchmarks, which have no window.

#include <string>

#include "batch/BatchHost.h"
#include "settings/Settings.h"

namespace kestrune {

// Shows nothing and never aborts; the size fields read as the settings hold them.
class THeadlessHost : public IBatchHost {
 public:
  // Only a reference is kept, so the settings must outlive the host, and any later change to them
  // shows in the next WidthEditText or HeightEditText.
  explicit THeadlessHost(const TSettings& settings) : settings_(settings) {}
  void SetStatusView(const std::string& text) override { status_ = text; }
  std::string WidthEditText() const override { return settings_.WidthText(); }
  std::string HeightEditText() const override { return settings_.HeightText(); }
  void SetGlobalProgress(int) override {}
  // Returns the percent from the last SetLocalProgress, or 0 before any call.
  int LocalProgress() const override { return local_; }
  void SetLocalProgress(int percent) override { local_ = percent; }
  void SetProcessingFile(const std::string&) override {}
  void SetProcessSituation(const std::string&) override {}
  void CenterProgressDialog() override {}
  void ShowProgressDialog() override {}
  void HideProgressDialog() override {}
  bool AbortRequire() const override { return false; }
  // The path comes back whole, so status and file texts carry full paths.
  std::string ShortenProcessingFile(const std::string& path) const override { return path; }
  std::string ShortenOutputName(const std::string& path) const override { return path; }
  void SetMainWindowEnabled(bool) override {}
  void SetStayOnTopStyle(bool) override {}
  void BringToFront() override {}
  void CopyToClipboard(const TBitmap&) override {}
  void ShowTrimRectError() override {}
  void TaskbarProgressBegin() override {}
  void TaskbarProgressSet(int) override {}
  void TaskbarProgressEnd() override {}
  void OpenFolder(const std::string&) override {}
  // Gives the text of the last SetStatusView, empty before any call, so a benchmark can check what
  // the run reported.
  const std::string& Status() const { return status_; }

 private:
  const TSettings& settings_;
  int local_ = 0;
  std::string status_;
};

}  // namespace kestrune
