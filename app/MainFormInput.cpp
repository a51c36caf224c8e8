// The three roads into a batch run: files dropped on the window, a pasted bitmap and the
// command line.
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>

#include "app/BitmapConversion.h"
#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "batch/BatchRun.h"
#include "batch/InputGathering.h"
#include "platform/AtomicFile.h"
#include "codecs/BmpWriter.h"
#include "settings/PathMacros.h"
#include "settings/SettingsFile.h"
#include "settings/Settings.h"

namespace kestrune {
namespace {

QStringList LocalPaths(const QMimeData& data) {
  QStringList paths;
  for (const QUrl& url : data.urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}

}  // namespace

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() && !LocalPaths(*event->mimeData()).isEmpty()) event->acceptProposedAction();
}

// The drop is accepted at once and the run follows from the event loop, so the program
// that dragged the files is not kept waiting for the whole batch.
void TMainForm::dropEvent(QDropEvent* event) {
  const QStringList paths = LocalPaths(*event->mimeData());
  event->acceptProposedAction();
  QTimer::singleShot(0, this, [this, paths] { Guard([&] { HandleDropFiles(paths); }); });
}

void TMainForm::HandleDropFiles(const QStringList& paths) {
  fileList_.clear();
  for (const QString& path : paths) AddInputPath(path.toStdString(), *settings_, fileList_);
  ProcessFiles(*settings_, fileList_, *this);
}

// The clipboard picture is written as BMP whatever the name's extension, then converted
// like a dropped file; its folder is not created.
void TMainForm::ClipBoardMenuClick() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (!data || !data->hasImage()) {
    SetStatusView("クリップボードにビットマップファイルが存在しません");
    return;
  }
  const std::string target = ExpandPathSetting(settings_->ClipboardFile(), programFolder_.toStdString());
  {
    const TBitmap bitmap = FromQImage(QApplication::clipboard()->image());
    TAtomicFile file(target);
    WriteBmp(bitmap, file);
    file.Commit();
  }
  fileList_.clear();
  AddInputPath(target, *settings_, fileList_);
  ProcessFiles(*settings_, fileList_, *this);
}

// A settings file named first is loaded at once; converting the further arguments waits
// until the window is idle. Any other first argument makes the whole command line ignored.
void TMainForm::HandleCommandLine(const QStringList& arguments) {
  if (arguments.isEmpty() || !IsSettingsFileArgument(arguments.first())) return;
  LoadSettings(*settings_, arguments.first().toStdString());
  if (arguments.size() < 2) return;
  commandLineRunning_ = true;
  QTimer::singleShot(0, this, [this, arguments] { Guard([&] { ProcessCommandLine(arguments); }); });
}

// Closes the window, which ends the program, whatever the outcome.
void TMainForm::ProcessCommandLine(const QStringList& arguments) {
  std::vector<std::string> list;
  for (const QString& argument : arguments) list.push_back(argument.toStdString());
  const TCommandLineResult result = kestrune::ProcessCommandLine(list, *settings_, fileList_, *this);
  if (result.SizesRefused) ReportCommandLineFailure(QString::fromUtf8("値が不正です"));
  commandLineSucceeded_ = result.NotConverted == 0 && !result.SizesRefused;
  commandLineRunning_ = false;
  close();
}

}  // namespace kestrune
