/*
 * Keeps the contact addresses and an optional document opener in function-local statics, and
 * builds the About text from build-time constants and whichever contacts are non-empty. Every page
 * and mail command goes through OpenDocument. OpenDocument refuses an empty target, hands the rest
 * to an installed opener if there is one, and otherwise turns the target into a URL for the
 * desktop handler. SetContacts and SetDocumentOpener replace the statics in place, so callers
 * holding a reference from Contacts() see the new values.
 */
#include "app/AboutUtils.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include "app/MessageBox.h"

namespace kestrune {
namespace {

// Build-time constants stand in for the executable's version resource.
constexpr const char* ProductName = "Velm";
constexpr const char* FileDescription = "Velm -Kestrune- 画像一括変換";
constexpr const char* ProductVersion = KESTRUNE_VERSION;
constexpr const char* LegalCopyright = "Copyright (C) the Kestrune developers";

// Created on the first call from the build-time macros; SetContacts assigns over this same object,
// so references taken earlier stay valid.
TContacts& CurrentContacts() {
  static TContacts contacts{QString::fromUtf8(KESTRUNE_CONTACT_MAIL), QString::fromUtf8(KESTRUNE_CONTACT_SOCIAL),
                            QString::fromUtf8(KESTRUNE_CONTACT_WEB), QString::fromUtf8(KESTRUNE_SOURCE_PAGE),
                            QString::fromUtf8(KESTRUNE_ISSUES_PAGE)};
  return contacts;
}

// Empty until SetDocumentOpener installs one; while empty, OpenDocument falls back to
// QDesktopServices.
TDocumentOpener& Opener() {
  static TDocumentOpener opener;
  return opener;
}

QUrl DocumentUrl(const QString& target) {
  const QUrl url(target);
  // A one-letter scheme is taken as a drive letter: "C:/help/index.html" has scheme "c" and
  // becomes a local file, while "mailto:x" keeps scheme "mailto" and stays an address.
  if (url.scheme().size() > 1) return url;  // an address, not a path
  return QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());
}

}  // namespace

const TContacts& Contacts() { return CurrentContacts(); }
void SetContacts(const TContacts& contacts) { CurrentContacts() = contacts; }

QString AboutCaption() { return QString::fromUtf8(ProductName); }

QString AboutText() {
  QStringList lines = {QString::fromUtf8(FileDescription) + " " + QString::fromUtf8(ProductVersion),
                       QString::fromUtf8(LegalCopyright)};
  QStringList contactLines;
  const TContacts& contacts = Contacts();
  if (!contacts.Mail.isEmpty()) contactLines << "mail: " + contacts.Mail;
  if (!contacts.Social.isEmpty()) contactLines << "twitter: " + contacts.Social;
  if (!contacts.WebPage.isEmpty()) contactLines << "webpage: " + contacts.WebPage + "    ";
  // The blank separator line appears only when at least one contact line follows.
  if (!contactLines.isEmpty()) lines << "" << contactLines;
  return lines.join("\r\n");
}

void ShowAbout(QWidget* parent) { ShowMessageBox(parent, AboutCaption(), AboutText()); }

bool OpenDocument(const QString& target) {
  if (target.isEmpty()) return false;
  // An installed opener gets the raw text, mailto addresses included, without the URL conversion.
  if (Opener()) return Opener()(target);
  return QDesktopServices::openUrl(DocumentUrl(target));
}

void OpenWebPage() { OpenDocument(Contacts().WebPage); }
void OpenSourcePage() { OpenDocument(Contacts().SourcePage); }
void OpenIssuesPage() { OpenDocument(Contacts().IssuesPage); }

void SendMail() {
  // With no mail address nothing is opened; otherwise the "mailto:" prefix makes DocumentUrl keep
  // it as an address.
  if (!Contacts().Mail.isEmpty()) OpenDocument("mailto:" + Contacts().Mail);
}

void SetDocumentOpener(TDocumentOpener opener) { Opener() = std::move(opener); }

}  // namespace kestrune
