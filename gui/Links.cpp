#include "gui/Links.h"

#include <QDesktopServices>

namespace {
TLinks::TOpener &CurrentOpener() {
  static TLinks::TOpener opener;
  return opener;
}
}  // namespace

// Reserved example names: the product has no public site yet.
QUrl TLinks::ProductPage() { return QUrl("https://www.kelvane.example/"); }
QUrl TLinks::MakerHomePage() { return QUrl("https://www.ostrell.example/"); }
QUrl TLinks::OtherProductPage() { return QUrl("https://www.ostrell.example/scanner/"); }

void TLinks::Open(const QUrl &url) {
  if (CurrentOpener()) {
    CurrentOpener()(url);
    return;
  }
  QDesktopServices::openUrl(url);
}

TLinks::TOpener TLinks::SetOpener(TOpener opener) {
  TOpener previous = std::move(CurrentOpener());
  CurrentOpener() = std::move(opener);
  return previous;
}
