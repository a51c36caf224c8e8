#pragma once

#include <QMainWindow>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/MainFormDesign.h"

namespace kestrune {

class TProcessForm;

// What start-up hands the main window: the program folder (without trailing separator)
// and the command-line arguments after the program name.
struct TStartupInfo {
  QString ProgramFolder;
  QStringList Arguments;
};

// The one-line prompt: the edited text on OK, nothing on Cancel.
using TTextPrompt =
    std::function<std::optional<QString>(const QString& title, const QString& label, const QString& initial)>;
// The open or save dialog: the chosen file, empty on Cancel.
using TFileDialog = std::function<QString(bool save, const QString& title, const QString& folder)>;

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  TMainForm(const TStartupInfo& startup, TProcessForm& processForm);
  ~TMainForm() override;

  const TMainFormDesign& Design() const { return design_; }
  TProcessForm& ProcessForm() { return processForm_; }
  const QString& ProgramFolder() const { return programFolder_; }

  QString StatusView() const;
  void SetStatusView(const QString& text);

  // Runs one handler; whatever it throws goes to HandleApplicationException, never into
  // Qt's event loop.
  void Guard(const std::function<void()>& handler);
  // Logs "[BUG] %s" (a failure to log is dropped) and closes the window.
  void HandleApplicationException(const std::string& message);

  void SetTextPrompt(TTextPrompt prompt) { textPrompt_ = std::move(prompt); }
  void SetFileDialog(TFileDialog dialog) { fileDialog_ = std::move(dialog); }

 protected:
  bool event(QEvent* event) override;

 private:
  void FormCreate(const TStartupInfo& startup);
  void FormDestroy();
  void BindMenus();
  void BindMenu(const char* name, void (TMainForm::*handler)());
  void ShowHelpMenuClick();

  TMainFormDesign design_;
  TProcessForm& processForm_;
  QString programFolder_;
  bool created_ = false;  // FormCreate has ended: a close request then ends the program
  TTextPrompt textPrompt_;
  TFileDialog fileDialog_;
};

}  // namespace kestrune
