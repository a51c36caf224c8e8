#include "app/MainForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QScreen>
#include <QStatusTipEvent>
#include <QStyle>

#include "app/AboutUtils.h"
#include "app/CommandLine.h"
#include "app/MessageBox.h"
#include "app/ProcessForm.h"
#include "app/ValuePrompts.h"
#include "app/WindowPlacement.h"
#include "settings/Logging.h"
#include "settings/Settings.h"
#include "settings/SettingsFile.h"

namespace kestrune {

TMainForm::TMainForm(const TStartupInfo& startup, TProcessForm& processForm)
    : design_(CreateMainFormDesign(*this)), processForm_(processForm) {
  setObjectName("MainForm");
  setAcceptDrops(true);
  Guard([&] { FormCreate(startup); });
  created_ = true;
}

TMainForm::~TMainForm() {
  destroying_ = true;
  if (settings_) Guard([&] { FormDestroy(); });
}

// The creation steps in their order; an exception skips the steps after it. The log and
// the sample menu come before the command line, so a settings file named there changes
// them only for the next start.
void TMainForm::FormCreate(const TStartupInfo& startup) {
  commandLine_ = IsCommandLineRun(startup.Arguments);
  programFolder_ = startup.ProgramFolder;
  keepPriority_ = startup.KeepPriority;
  settings_ = std::make_unique<TSettings>(programFolder_.toStdString(), this);
  BindControls();
  BindMenus();
  ShowAllSettings();
  if (settings_->IdleMode()) SetProcessPriorityIdle(true);
  LoadSettings(*settings_, SettingsFileName().toStdString());
  InitLog(settings_->LogFileName());
  BuildSampleMenu();
  HandleCommandLine(startup.Arguments);
  if (settings_->MinimizedStart()) setWindowState(Qt::WindowMinimized);
}

// Whatever was loaded last, with the user's changes since, goes to the program folder.
void TMainForm::FormDestroy() { SaveSettings(*settings_, SettingsFileName().toStdString()); }

// Before the first show the frame is not known: the title bar is taken at the style's
// height above the window's own size.
void TMainForm::KeepOnScreen() {
  const int titleHeight = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
  QList<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) screens << screen->geometry();
  const QRect frame(pos(), size() + QSize(0, titleHeight));
  const QPoint placed = PlaceOnScreen(frame, titleHeight, screens);
  if (placed != pos()) move(placed);
}

void TMainForm::ShowAtStart() {
  KeepOnScreen();
  if (windowState() & Qt::WindowMinimized)
    showMinimized();
  else
    show();
}

// The hint of the highlighted menu item replaces the status text, and its end empties it.
bool TMainForm::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    if (settings_) Guard([&] { SetStatusView(static_cast<QStatusTipEvent*>(event)->tip().toStdString()); });
    return true;
  }
  return QMainWindow::event(event);
}

// A batch run disables the window; the window manager's close button must not end the
// program in the middle of it.
void TMainForm::closeEvent(QCloseEvent* event) {
  if (isEnabled())
    QMainWindow::closeEvent(event);
  else
    event->ignore();
}

void TMainForm::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    HandleApplicationException(error.what());
  } catch (...) {
    HandleApplicationException("unknown exception");
  }
}

void TMainForm::HandleApplicationException(const std::string& message) {
  if (commandLine_) {
    commandLineSucceeded_ = false;
    ReportCommandLineFailure(QString::fromStdString(message));
  }
  try {
    LogError("[BUG] " + message);
  } catch (...) {
    // Even the log line could not be made (no memory): the window is closed all the same.
  }
  // While the window is being created a close would only hide it; start-up shows it anyway.
  if (created_ && !destroying_) close();
}

std::optional<QString> TMainForm::TextPrompt(const QString& title, const QString& label, const QString& initial) {
  if (textPrompt_) return textPrompt_(title, label, initial);
  bool ok = false;
  const QString text = QInputDialog::getText(this, title, label, QLineEdit::Normal, initial, &ok);
  if (!ok) return std::nullopt;
  return text;
}

void TMainForm::BindMenu(const char* name, void (TMainForm::*handler)()) {
  connect(FindMenu(*this, name), &QAction::triggered, this, [this, handler] { Guard([&] { (this->*handler)(); }); });
}

void TMainForm::BindMenus() {
  connect(FindMenu(*this, "ExitMenu"), &QAction::triggered, this, &QMainWindow::close);
  BindMenu("OpenMenu", &TMainForm::OpenMenuClick);
  BindMenu("SaveMenu", &TMainForm::SaveMenuClick);
  BindMenu("ShowHelpMenu", &TMainForm::ShowHelpMenuClick);
  BindMenu("ClipBoardMenu", &TMainForm::ClipBoardMenuClick);
  const TContacts& contacts = Contacts();
  const struct {
    const char* Name;
    const QString& Address;
    void (*Open)();
  } links[] = {{"GoWebMenu", contacts.WebPage, OpenWebPage},
               {"GoGitHubMenu", contacts.SourcePage, OpenSourcePage},
               {"GoGitHubIssuesMenu", contacts.IssuesPage, OpenIssuesPage},
               {"SendMailMenu", contacts.Mail, SendMail}};
  for (const auto& link : links) {
    QAction* item = FindMenu(*this, link.Name);
    item->setEnabled(!link.Address.isEmpty());
    connect(item, &QAction::triggered, this, [this, open = link.Open] { Guard(open); });
  }
  connect(FindMenu(*this, "AboutMenu"), &QAction::triggered, this, [this] { Guard([this] { ShowAbout(this); }); });
  BindValuePrompts(*this);
}

// The desktop opens a missing page without a word, and a desktop without a handler cannot
// open it at all: either way the user is told where the page should be.
void TMainForm::ShowHelpMenuClick() {
  const QString page = programFolder_ + "/help/index.html";
  if (QFileInfo(page).isFile() && OpenDocument(page)) return;
  ShowMessageBox(this, windowTitle(), QString::fromUtf8("ヘルプファイルを開けません:\n") + page);
}

QString TMainForm::RunFileDialog(bool save, const QString& title) {
  const QString folder = QString::fromStdString(settings_->LastDirectory());
  if (fileDialog_) return fileDialog_(save, title, folder);
  QFileDialog dialog(this, title, folder, QString::fromUtf8("設定ファイル (*.ini);;全てのファイル (*)"));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);  // the open dialog accepts a name that does not exist
  dialog.setDefaultSuffix("ini");
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

// The folder of the chosen file, with its trailing separator, becomes LastDirectory after
// the load or save, so it replaces any that a loaded file carried.
void TMainForm::OpenMenuClick() {
  const QString file = RunFileDialog(false, QString::fromUtf8("設定の読み込み"));
  if (file.isEmpty()) return;
  LoadSettings(*settings_, file.toStdString());
  settings_->SetLastDirectory(QFileInfo(file).absolutePath().toStdString() + "/");
}

void TMainForm::SaveMenuClick() {
  const QString file = RunFileDialog(true, QString::fromUtf8("設定の保存"));
  if (file.isEmpty()) return;
  SaveSettings(*settings_, file.toStdString());
  settings_->SetLastDirectory(QFileInfo(file).absolutePath().toStdString() + "/");
}

}  // namespace kestrune
