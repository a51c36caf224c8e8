#include "app/MainForm.h"

#include <QAction>
#include <QStatusBar>
#include <QStatusTipEvent>

#include "app/AboutUtils.h"
#include "app/ProcessForm.h"

namespace kestrune {

TMainForm::TMainForm(const TStartupInfo& startup, TProcessForm& processForm)
    : design_(CreateMainFormDesign(*this)), processForm_(processForm) {
  setObjectName("MainForm");
  setAcceptDrops(true);
  BindMenus();
  Guard([&] { FormCreate(startup); });
  created_ = true;
}

TMainForm::~TMainForm() { Guard([&] { FormDestroy(); }); }

void TMainForm::FormCreate(const TStartupInfo& startup) { programFolder_ = startup.ProgramFolder; }

void TMainForm::FormDestroy() {}

QString TMainForm::StatusView() const { return design_.StatusBar->currentMessage(); }

void TMainForm::SetStatusView(const QString& text) { design_.StatusBar->showMessage(text); }

// The hint of the highlighted menu item replaces the status text, and its end empties it.
bool TMainForm::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    SetStatusView(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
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

void TMainForm::HandleApplicationException(const std::string& /*message*/) {
  // While the window is being created a close would only hide it; start-up shows it anyway.
  if (created_) close();
}

void TMainForm::BindMenu(const char* name, void (TMainForm::*handler)()) {
  connect(FindMenu(*this, name), &QAction::triggered, this, [this, handler] { Guard([&] { (this->*handler)(); }); });
}

void TMainForm::BindMenus() {
  connect(FindMenu(*this, "ExitMenu"), &QAction::triggered, this, &QMainWindow::close);
  BindMenu("ShowHelpMenu", &TMainForm::ShowHelpMenuClick);
  const std::pair<const char*, void (*)()> links[] = {{"GoWebMenu", OpenWebPage},
                                                      {"GoGitHubMenu", OpenSourcePage},
                                                      {"GoGitHubIssuesMenu", OpenIssuesPage},
                                                      {"SendMailMenu", SendMail}};
  for (const auto& [name, open] : links)
    connect(FindMenu(*this, name), &QAction::triggered, this, [this, open = open] { Guard(open); });
  connect(FindMenu(*this, "AboutMenu"), &QAction::triggered, this, [this] { Guard([this] { ShowAbout(this); }); });
}

void TMainForm::ShowHelpMenuClick() { OpenDocument(programFolder_ + "/help/index.html"); }

}  // namespace kestrune
