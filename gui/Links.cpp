/*
 * Resolves where the window's links lead, from the user's settings, with the shipped README as the
 * product page's fallback. It opens links through a replaceable opener that defaults to the
 * desktop's handler.
 */
#include "gui/Links.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QSettings>

namespace {
TLinks::TOpener &CurrentOpener() {
  // One opener for the whole process; an empty one means the desktop opens links.
  static TLinks::TOpener opener;
  return opener;
}

QUrl Setting(const char *key) {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Kelvane", "kelvane-window");
  const QString text = settings.value(QString("Links/") + key).toString().trimmed();
  const QUrl url(text);
  // A blank or invalid setting gives an empty URL, and Open ignores an empty URL.
  return text.isEmpty() || !url.isValid() ? QUrl() : url;
}

// The README installed with the window, else the one of this build's sources.
QUrl ShippedReadme() {
  if (QCoreApplication::instance() != nullptr) {
    const QString installed = QCoreApplication::applicationDirPath() + "/../share/doc/kelvane-window/README.md";
    if (QFileInfo::exists(installed))
      return QUrl::fromLocalFile(QFileInfo(installed).canonicalFilePath());
  }
  return QUrl::fromLocalFile(KELVANE_SOURCE_TOP_DIR "/README.md");
}
}  // namespace

QUrl TLinks::ProductPage() {
  const QUrl set = Setting("ProductPage");
  return set.isEmpty() ? ShippedReadme() : set;
}
QUrl TLinks::MakerHomePage() { return Setting("MakerHomePage"); }
QUrl TLinks::OtherProductPage() { return Setting("OtherProductPage"); }

void TLinks::Open(const QUrl &url) {
  if (url.isEmpty())
    return;
  if (CurrentOpener()) {
    CurrentOpener()(url);
    return;
  }
  QDesktopServices::openUrl(url);
}

TLinks::TOpener TLinks::SetOpener(TOpener opener) {
  // Moving the stored opener out empties it before the new one is assigned. The caller gets the
  // old opener back so it can restore it later.
  TOpener previous = std::move(CurrentOpener());
  CurrentOpener() = std::move(opener);
  return previous;
}
