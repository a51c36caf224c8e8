#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kestrune {

// The author's addresses, given at build time; a command whose address is empty is
// disabled, and the About box leaves its line out.
struct TContacts {
  QString Mail, Social, WebPage, SourcePage, IssuesPage;
};
const TContacts& Contacts();
// Replaces the built-in addresses (tests give their own before the window is made).
void SetContacts(const TContacts& contacts);

// The About box: description and version, legal notice, then the contact lines that have
// a value.
QString AboutCaption();
QString AboutText();
void ShowAbout(QWidget* parent);

// Hands a path or address to the desktop's default handler; false when there is none to
// take it (an empty text is refused too).
bool OpenDocument(const QString& target);
void OpenWebPage();
void OpenSourcePage();
void OpenIssuesPage();
// A new mail to the author.
void SendMail();

// Replaces the desktop handler (tests record what would be opened); empty restores it.
using TDocumentOpener = std::function<bool(const QString&)>;
void SetDocumentOpener(TDocumentOpener opener);

}  // namespace kestrune
