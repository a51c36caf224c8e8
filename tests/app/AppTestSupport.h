#pragma once

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <optional>

#include "app/MainForm.h"
#include "app/ProcessForm.h"
#include "app/TextMetrics.h"
#include "settings/Settings.h"

namespace kestrune {

// The label is wide and tall enough for its text in the fonts it is drawn in.
inline bool TextFits(const QLabel& label) {
  const QSize text = TextSize(label.font(), label.text());
  return label.width() >= text.width() && label.height() >= text.height();
}

// A main window over a program folder of its own, with prompts and dialogs answered from
// queues instead of the user.
class TAppFixture {
 public:
  TAppFixture() { Start(); }
  // A fixture whose window the test starts itself, after preparing the program folder.
  struct TDeferred {};
  explicit TAppFixture(TDeferred) {}

  void Start(QStringList arguments = {}) {
    form.reset();
    form = std::make_unique<TMainForm>(TStartupInfo{Folder(), std::move(arguments), true}, processForm);
    form->SetTextPrompt([this](const QString& title, const QString& label, const QString& initial) {
      Prompts.push_back({title, label, initial});
      std::optional<QString> answer = Answers.empty() ? std::nullopt : Answers.front();
      if (!Answers.empty()) Answers.pop_front();
      return answer;
    });
    form->SetFileDialog([this](bool save, const QString& title, const QString& folder) {
      Dialogs.push_back({save ? "save" : "open", title, folder});
      const QString file = Files.empty() ? QString() : Files.front();
      if (!Files.empty()) Files.pop_front();
      return file;
    });
  }

  QString Folder() const { return programFolder.path(); }
  QString Path(const QString& name) const { return programFolder.filePath(name); }
  TSettings& Settings() { return form->Settings(); }

  struct TAsked {
    QString Title, Label, Initial;
  };
  QTemporaryDir programFolder;
  TProcessForm processForm;
  std::unique_ptr<TMainForm> form;
  std::deque<std::optional<QString>> Answers;
  std::deque<QString> Files;
  std::vector<TAsked> Prompts;
  std::vector<TAsked> Dialogs;
};

}  // namespace kestrune
