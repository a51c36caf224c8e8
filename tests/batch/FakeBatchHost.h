/*
 * Stands in for the batch window in tests. Each IBatchHost call is either added as one line to
 * Calls, kept in a field, or answered from a field the test set beforehand. Tests read Calls back,
 * often narrowed with CallsStartingWith, to check the order of what the run asked. Abort is the
 * one input a test changes during a run, either directly or from OnSituation.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "batch/BatchHost.h"
#include "platform/Bitmap.h"

namespace kestrune {

// Records what the run asks of the window: every call as one line in Calls, the dialog's
// fields as their last values. OnSituation lets a test act (press abort) at a situation.
class TFakeBatchHost : public IBatchHost {
 public:
  // The comma operator records the line first and then keeps the text, so Status holds the last
  // status shown.
  void SetStatusView(const std::string& text) override { Record("Status " + text), Status = text; }
  std::string WidthEditText() const override { return WidthText; }
  std::string HeightEditText() const override { return HeightText; }
  void SetGlobalProgress(int percent) override { Record("Global " + std::to_string(percent)); }
  int LocalProgress() const override { return Local; }
  // Local progress goes to LocalValues, not to Calls, and LocalProgress returns the last value
  // set.
  void SetLocalProgress(int percent) override {
    Local = percent;
    LocalValues.push_back(percent);
  }
  void SetProcessingFile(const std::string& text) override { Record("File " + text); }
  void SetProcessSituation(const std::string& text) override {
    Record("Situation " + text);
    // The callback runs after the situation is recorded, so it already sees it in Calls; setting
    // Abort here stops the run at that point.
    if (OnSituation) OnSituation(text);
  }
  void CenterProgressDialog() override { Record("Center"); }
  void ShowProgressDialog() override {
    Record("Show");
    // Each showing of the dialog starts un-aborted, so an Abort set before Show is cleared.
    Abort = false;
  }
  void HideProgressDialog() override { Record("Hide"); }
  // Counts every poll; PeekAbortRequire reads the same flag without counting.
  bool AbortRequire() const override {
    ++AbortPolls;
    return Abort;
  }
  bool PeekAbortRequire() const override { return Abort; }
  std::string ShortenProcessingFile(const std::string& path) const override { return path; }
  std::string ShortenOutputName(const std::string& path) const override { return path; }
  void SetMainWindowEnabled(bool enabled) override { Record(enabled ? "Enable" : "Disable"); }
  void SetStayOnTopStyle(bool onTop) override { Record(onTop ? "TopmostOn" : "TopmostOff"); }
  void BringToFront() override { Record("Front"); }
  void CopyToClipboard(const TBitmap& bitmap) override {
    Record("Clipboard " + std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height()));
  }
  void ShowTrimRectError() override { Record("TrimRect Error"); }
  // Each failed file's log is kept whole as one entry, outside Calls.
  void ReportFailedFile(const std::vector<std::string>& logLines) override { FailedFileLines.push_back(logLines); }
  void TaskbarProgressBegin() override { Record("TaskbarBegin"); }
  void TaskbarProgressSet(int percent) override { Record("Taskbar " + std::to_string(percent)); }
  void TaskbarProgressEnd() override { Record("TaskbarEnd"); }
  void OpenFolder(const std::string& folder) override { Record("Open " + folder); }

  // The recorded lines that start with Prefix.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& call : Calls)
      if (call.rfind(prefix, 0) == 0) lines.push_back(call);
    return lines;
  }

  // Both size edits read as "100" unless a test sets them.
  std::string WidthText = "100";
  std::string HeightText = "100";
  bool Abort = false;
  // Mutable because AbortRequire, which counts the polls, is const.
  mutable int AbortPolls = 0;
  int Local = 0;
  std::string Status;
  std::vector<int> LocalValues;
  std::vector<std::string> Calls;
  std::vector<std::vector<std::string>> FailedFileLines;
  std::function<void(const std::string&)> OnSituation;

 private:
  void Record(const std::string& line) { Calls.push_back(line); }
};

}  // namespace kestrune
