// The window's side of the batch run: the progress dialog, the window's own state, the
// clipboard, the message box, the taskbar and the desktop.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>
#include <cstdio>
#include <string_view>

#include "app/AboutUtils.h"
#include "app/BitmapConversion.h"
#include "app/MainForm.h"
#include "app/MessageBox.h"
#include "app/PathShortening.h"
#include "app/ProcessForm.h"
#include "platform/Process.h"

namespace kestrune {
namespace {

// Room of a dialog line: dialog width - label left - 20 pixels.
int LineWidth(const TProcessForm& form, const char* label) {
  return form.width() - form.findChild<QLabel*>(label)->x() - 20;
}

// FrameWidth: the room of the text around the path in the label's font.
template <class TFrameWidth>
std::string Shorten(const TProcessForm& form, const char* label, const std::string& path, TFrameWidth frameWidth) {
  // A dialog that is not shown draws no text: measuring one would load the fonts for nothing.
  if (!form.isVisible()) return path;
  const QFontMetrics metrics(form.findChild<QLabel*>(label)->font());
  return MinimizeName(QString::fromStdString(path), metrics, LineWidth(form, label) - frameWidth(metrics))
      .toStdString();
}

}  // namespace

std::string TMainForm::WidthEditText() const { return design_.WidthEdit->text().toStdString(); }
std::string TMainForm::HeightEditText() const { return design_.HeightEdit->text().toStdString(); }

void TMainForm::SetGlobalProgress(int percent) { processForm_.SetGlobalProgress(percent); }
int TMainForm::LocalProgress() const { return processForm_.LocalProgress(); }
void TMainForm::SetLocalProgress(int percent) { processForm_.SetLocalProgress(percent); }
void TMainForm::SetProcessingFile(const std::string& text) {
  processForm_.SetProcessingFile(QString::fromStdString(text));
}
void TMainForm::SetProcessSituation(const std::string& text) {
  processForm_.SetProcessSituation(QString::fromStdString(text));
}

void TMainForm::CenterProgressDialog() {
  const QRect main = frameGeometry();
  const QRect dialog = processForm_.frameGeometry();
  processForm_.move(main.left() + (main.width() - dialog.width()) / 2,
                    main.top() + (main.height() - dialog.height()) / 2);
}

// Owned by the main window, the dialog stays above it; a window of its own that comes up
// while the main window has the focus is stacked below it by the window manager. The dialog
// is made before the main window, so it learns its owner when it is shown. It takes the
// focus, which the main window, disabled for the run, has no use for: the keyboard reaches
// the abort button.
void TMainForm::ShowProgressDialog() {
  processForm_.winId();
  processForm_.windowHandle()->setTransientParent(windowHandle());
  processForm_.show();
  processForm_.raise();
  processForm_.activateWindow();
}

void TMainForm::HideProgressDialog() { processForm_.hide(); }
// A signal to a command-line run stops it as the button does.
bool TMainForm::AbortRequire() const { return processForm_.AbortRequire() || TerminationRequested(); }

std::string TMainForm::ShortenProcessingFile(const std::string& path) const {
  return Shorten(processForm_, "FileNameLabel", path, [](const QFontMetrics&) { return 0; });
}

std::string TMainForm::ShortenOutputName(const std::string& path) const {
  return Shorten(processForm_, "SituationLabel", path, [](const QFontMetrics& metrics) {
    return metrics.horizontalAdvance(QString::fromUtf8("出力中 \"\""));
  });
}

void TMainForm::SetMainWindowEnabled(bool enabled) { setEnabled(enabled); }

// Changed on the window as it stands: setting the widget's flags would make a new native
// window, which comes up before its frame is known and so moves the window by its frame.
void TMainForm::SetStayOnTopStyle(bool onTop) {
  Qt::WindowFlags flags = windowFlags();
  if (flags.testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
  flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
  overrideWindowFlags(flags);
  if (QWindow* window = windowHandle()) window->setFlags(flags);
}

void TMainForm::BringToFront() {
  raise();
  activateWindow();
}

void TMainForm::CopyToClipboard(const TBitmap& bitmap) { QApplication::clipboard()->setImage(ToQImage(bitmap)); }

void TMainForm::ShowTrimRectError() { ShowMessageBox(this, windowTitle(), "TrimRect Error"); }

// Where there is no window to show anything, a script reads on standard error why a file
// failed; a window leaves it to the log and the status bar.
void TMainForm::ReportFailedFile(const std::vector<std::string>& logLines) {
  if (!MessagesGoToStandardError()) return;
  for (const std::string& line : logLines) {
    const std::string_view text = std::string_view(line).substr(0, line.find_last_not_of("\r\n") + 1);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
}

void TMainForm::TaskbarProgressBegin() { taskbar_.Begin(); }
void TMainForm::TaskbarProgressSet(int percent) { taskbar_.Set(percent); }
void TMainForm::TaskbarProgressEnd() { taskbar_.End(); }

void TMainForm::OpenFolder(const std::string& folder) { OpenDocument(QString::fromStdString(folder)); }

}  // namespace kestrune
