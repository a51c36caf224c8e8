#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kestrune {

// The About box: description and version, legal notice, then the contact lines.
QString AboutCaption();
QString AboutText();
void ShowAbout(QWidget* parent);

// Hands a path or address to the desktop's default handler; an empty text does nothing.
void OpenDocument(const QString& target);
void OpenWebPage();
void OpenSourcePage();
void OpenIssuesPage();
// A new mail to the author; nothing when no address was built in.
void SendMail();

// Replaces the desktop handler (tests record what would be opened); empty restores it.
using TDocumentOpener = std::function<void(const QString&)>;
void SetDocumentOpener(TDocumentOpener opener);

}  // namespace kestrune
