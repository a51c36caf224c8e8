#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrune {

// The progress dialog of a batch run. A window of its own (no parent), so its abort
// button takes clicks while the main window is disabled; the main window owns it as a
// transient window while it is shown.
class TProcessForm : public QWidget {
  Q_OBJECT

 public:
  TProcessForm();

  int GlobalProgress() const;
  void SetGlobalProgress(int value);
  int LocalProgress() const;
  void SetLocalProgress(int value);
  void SetProcessingFile(const QString& text);
  void SetProcessSituation(const QString& text);
  bool AbortRequire() const { return abortRequire_; }
  void SetAbortRequire(bool value) { abortRequire_ = value; }

  QPushButton* AbortButton() const { return abortButton_; }

 protected:
  void showEvent(QShowEvent* event) override;
  // Only the run hides the dialog: a close button that a window manager draws all the same
  // would otherwise take the abort button away in the middle of a run.
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FitTexts();

  QLabel* fileNameLabel_;
  QLabel* situationLabel_;
  QProgressBar* globalProgressBar_;
  QLabel* globalLabel_;
  QProgressBar* localProgressBar_;
  QLabel* localLabel_;
  QPushButton* abortButton_;
  bool abortRequire_ = false;
  bool textsFitted_ = false;
};

}  // namespace kestrune
