/*
 * Shows a message as a modal OK box or, once the process-wide flag is set, as a single "caption:
 * text" line on standard error.
 */
#include "app/MessageBox.h"

#include <QMessageBox>
#include <cstdio>

namespace kestrune {
namespace {

// A function-local static flag, off until SetMessagesToStandardError turns it on.
bool& MessagesToStandardError() {
  static bool enabled = false;
  return enabled;
}

}  // namespace

void SetMessagesToStandardError(bool enabled) { MessagesToStandardError() = enabled; }
bool MessagesGoToStandardError() { return MessagesToStandardError(); }

void ShowMessageBox(QWidget* parent, const QString& caption, const QString& text) {
  if (MessagesToStandardError()) {
    std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace kestrune
