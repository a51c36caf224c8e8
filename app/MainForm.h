#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MainFormDesign.h"
#include "app/QtPlatformHooks.h"
#include "batch/BatchHost.h"
#include "settings/SettingsHost.h"

namespace kestrune {

class TProcessForm;
class TSettings;
enum class TSettingId : uint8_t;

// What start-up hands the main window: the program folder (without trailing separator)
// and the command-line arguments after the program name.
struct TStartupInfo {
  QString ProgramFolder;
  QStringList Arguments;
  // Leaves the process priority alone (tests, which share the machine with other work).
  bool KeepPriority = false;
};

// The one-line prompt: the edited text on OK, nothing on Cancel.
using TTextPrompt =
    std::function<std::optional<QString>(const QString& title, const QString& label, const QString& initial)>;
// The open or save dialog: the chosen file, empty on Cancel.
using TFileDialog = std::function<QString(bool save, const QString& title, const QString& folder)>;

// The program's only working window. It shows the settings object and keeps its controls
// and that object in step both ways at once, and it is the batch run's host.
class TMainForm : public QMainWindow, public ISettingsHost, public IBatchHost {
  Q_OBJECT

 public:
  // Runs the creation steps of start-up; a failing step skips the ones after it.
  TMainForm(const TStartupInfo& startup, TProcessForm& processForm);
  // Writes the settings to "brenlow.ini" in the program folder.
  ~TMainForm() override;

  // Shows the window as creation left it: minimised under MinimizedStart, and moved onto
  // the nearest screen when no screen shows its title bar, or most of it, where the settings
  // put it (the settings file keeps that position until the next save).
  void ShowAtStart();

  const TMainFormDesign& Design() const { return design_; }
  TSettings& Settings() { return *settings_; }
  TProcessForm& ProcessForm() { return processForm_; }
  const QString& ProgramFolder() const { return programFolder_; }
  QString SettingsFileName() const { return programFolder_ + "/brenlow.ini"; }

  // A command-line run waits for the window to become idle.
  bool CommandLinePending() const { return commandLineRunning_; }
  // False once a command-line run has had a file not converted or an error.
  bool CommandLineSucceeded() const { return commandLineSucceeded_; }

  QString StatusView() const;
  // The input list of the next batch run.
  const std::vector<std::string>& FileList() const { return fileList_; }

  // Runs one handler; whatever it throws goes to HandleApplicationException, never into
  // Qt's event loop.
  void Guard(const std::function<void()>& handler);
  // Logs "[BUG] %s" (a failure to log is dropped) and closes the window.
  void HandleApplicationException(const std::string& message);

  // Injectable so that tests answer them.
  void SetTextPrompt(TTextPrompt prompt) { textPrompt_ = std::move(prompt); }
  void SetFileDialog(TFileDialog dialog) { fileDialog_ = std::move(dialog); }
  std::optional<QString> TextPrompt(const QString& title, const QString& label, const QString& initial);

  // ISettingsHost
  void ApplyStayOnTop(bool onTop) override;
  int32_t ScreenWidth() const override;
  int32_t ScreenHeight() const override;
  int32_t WindowTop() const override;
  int32_t WindowLeft() const override;
  void SetWindowTop(int32_t top) override;
  void SetWindowLeft(int32_t left) override;
  void SetLMapEntriesVisible(bool visible) override;
  void SetProcessPriorityIdle(bool idle) override;

  // IBatchHost
  void SetStatusView(const std::string& text) override;
  std::string WidthEditText() const override;
  std::string HeightEditText() const override;
  void SetGlobalProgress(int percent) override;
  int LocalProgress() const override;
  void SetLocalProgress(int percent) override;
  void SetProcessingFile(const std::string& text) override;
  void SetProcessSituation(const std::string& text) override;
  void CenterProgressDialog() override;
  void ShowProgressDialog() override;
  void HideProgressDialog() override;
  bool AbortRequire() const override;
  std::string ShortenProcessingFile(const std::string& path) const override;
  std::string ShortenOutputName(const std::string& path) const override;
  void SetMainWindowEnabled(bool enabled) override;
  void SetStayOnTopStyle(bool onTop) override;
  void BringToFront() override;
  void CopyToClipboard(const TBitmap& bitmap) override;
  void ShowTrimRectError() override;
  void ReportFailedFile(const std::vector<std::string>& logLines) override;
  void TaskbarProgressBegin() override;
  void TaskbarProgressSet(int percent) override;
  void TaskbarProgressEnd() override;
  void OpenFolder(const std::string& folder) override;

  // The input commands: each refills the input list and runs the batch over it.
  void HandleDropFiles(const QStringList& paths);
  void ClipBoardMenuClick();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormCreate(const TStartupInfo& startup);
  void FormDestroy();
  void KeepOnScreen();
  void BindMenus();
  void BindMenu(const char* name, void (TMainForm::*handler)());
  void BindControls();
  void BindCheckItems();
  void ShowSetting(TSettingId id);
  void ShowAllSettings();
  void BuildSampleMenu();
  void SampleMenuXClick(const QAction& item);
  void HandleCommandLine(const QStringList& arguments);
  void ProcessCommandLine(const QStringList& arguments);
  void ShowHelpMenuClick();
  void OpenMenuClick();
  void SaveMenuClick();
  QString RunFileDialog(bool save, const QString& title);

  TMainFormDesign design_;
  TProcessForm& processForm_;
  QString programFolder_;
  bool keepPriority_ = false;
  std::unique_ptr<TSettings> settings_;
  bool created_ = false;  // creation has ended: a close request then ends the program
  bool destroying_ = false;
  bool commandLineSucceeded_ = true;
  std::vector<std::string> fileList_;
  TTaskbarProgress taskbar_;
  bool commandLineRunning_ = false;
  // Started as a command-line run: from creation to the settings save at exit, errors reach
  // standard error and the exit status.
  bool commandLine_ = false;
  TTextPrompt textPrompt_;
  TFileDialog fileDialog_;
};

}  // namespace kestrune
