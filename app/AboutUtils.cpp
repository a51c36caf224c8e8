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
constexpr const char* ContactMail = KESTRUNE_CONTACT_MAIL;
constexpr const char* ContactSocial = KESTRUNE_CONTACT_SOCIAL;
constexpr const char* ContactWeb = KESTRUNE_CONTACT_WEB;
constexpr const char* SourcePage = KESTRUNE_SOURCE_PAGE;
constexpr const char* IssuesPage = KESTRUNE_ISSUES_PAGE;

TDocumentOpener& Opener() {
  static TDocumentOpener opener;
  return opener;
}

QUrl DocumentUrl(const QString& target) {
  const QUrl url(target);
  if (url.scheme().size() > 1) return url;  // an address, not a path
  return QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());
}

}  // namespace

QString AboutCaption() { return QString::fromUtf8(ProductName); }

QString AboutText() {
  const QStringList lines = {
      QString::fromUtf8(FileDescription) + " " + QString::fromUtf8(ProductVersion),
      QString::fromUtf8(LegalCopyright),
      "",
      "mail: " + QString::fromUtf8(ContactMail),
      "twitter: " + QString::fromUtf8(ContactSocial),
      "webpage: " + QString::fromUtf8(ContactWeb) + "    ",
  };
  return lines.join("\r\n");
}

void ShowAbout(QWidget* parent) { ShowMessageBox(parent, AboutCaption(), AboutText()); }

void OpenDocument(const QString& target) {
  if (target.isEmpty()) return;
  if (Opener()) {
    Opener()(target);
    return;
  }
  QDesktopServices::openUrl(DocumentUrl(target));
}

void OpenWebPage() { OpenDocument(QString::fromUtf8(ContactWeb)); }
void OpenSourcePage() { OpenDocument(QString::fromUtf8(SourcePage)); }
void OpenIssuesPage() { OpenDocument(QString::fromUtf8(IssuesPage)); }

void SendMail() {
  const QString address = QString::fromUtf8(ContactMail);
  if (!address.isEmpty()) OpenDocument("mailto:" + address);
}

void SetDocumentOpener(TDocumentOpener opener) { Opener() = std::move(opener); }

}  // namespace kestrune
