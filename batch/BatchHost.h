#pragma once

#include <string>
#include <vector>

namespace kestrune {

class TBitmap;

// What the batch run needs of the main window and its progress dialog. The window thread
// alone calls it; the run never includes the window toolkit. A host's calls report no
// failure: the taskbar and the desktop calls in particular never fail a run.
class IBatchHost {
 public:
  virtual ~IBatchHost() = default;

  // The status bar's text ("値が不正です", the elapsed time).
  virtual void SetStatusView(const std::string& Text) = 0;

  // The texts of the width and height fields as they stand, for the size check.
  virtual std::string WidthEditText() const = 0;
  virtual std::string HeightEditText() const = 0;

  // The progress dialog's fields. LocalProgress is the step bar's current value.
  virtual void SetGlobalProgress(int Percent) = 0;
  virtual int LocalProgress() const = 0;
  virtual void SetLocalProgress(int Percent) = 0;
  virtual void SetProcessingFile(const std::string& Text) = 0;
  virtual void SetProcessSituation(const std::string& Text) = 0;
  // Centres the dialog on the main window (also while it stays hidden).
  virtual void CenterProgressDialog() = 0;
  // Showing the dialog (modeless) clears its abort flag.
  virtual void ShowProgressDialog() = 0;
  virtual void HideProgressDialog() = 0;
  // Set by the dialog's abort button; read at the poll after each step.
  virtual bool AbortRequire() const = 0;
  // The same flag looked at while the run waits for its workers, which is no poll.
  virtual bool PeekAbortRequire() const { return AbortRequire(); }

  // The path shortened (inner folders giving way to an ellipsis) to fit the file-name
  // label: dialog width - label left - 20 pixels, in the label's font.
  virtual std::string ShortenProcessingFile(const std::string& Path) const = 0;
  // The path shortened to fit the situation label after "出力中" and a blank between two
  // double quotes: dialog width - label left - width of that frame text - 20 pixels.
  virtual std::string ShortenOutputName(const std::string& Path) const = 0;

  // The main window takes no input while disabled.
  virtual void SetMainWindowEnabled(bool Enabled) = 0;
  // The window's stay-on-top style alone; the setting is not touched.
  virtual void SetStayOnTopStyle(bool OnTop) = 0;
  virtual void BringToFront() = 0;

  // Puts the picture on the clipboard as a bitmap.
  virtual void CopyToClipboard(const TBitmap& Bitmap) = 0;
  // The modal message box "TrimRect Error" with an OK button.
  virtual void ShowTrimRectError() = 0;
  // A file failed: the lines that the log got for it, its WARN lines and "Failed: %s", as
  // the log file gets them (also while no log is set). A host with nowhere else to show
  // them leaves them to the log.
  virtual void ReportFailedFile(const std::vector<std::string>& LogLines) { (void)LogLines; }

  // Progress on the window's taskbar entry: begin shows normal progress, set the share of
  // 100, end removes it.
  virtual void TaskbarProgressBegin() = 0;
  virtual void TaskbarProgressSet(int Percent) = 0;
  virtual void TaskbarProgressEnd() = 0;

  // Opens the folder with the desktop's default handler, not waiting for it.
  virtual void OpenFolder(const std::string& Folder) = 0;
};

}  // namespace kestrune
