// The web pages the window links to, opened in the desktop's browser.
#pragma once

#include <QUrl>
#include <functional>

class TLinks {
 public:
  static QUrl ProductPage();       // "Learn About Kelvane", the About box
  static QUrl MakerHomePage();     // the About box's address line
  static QUrl OtherProductPage();  // "Learn About Ostrell Scanner", "Learn More", the splash

  using TOpener = std::function<void(const QUrl &)>;
  // Asks the desktop to open url (or hands it to the installed opener).
  static void Open(const QUrl &url);
  // Installs opener (empty restores the desktop's); returns the previous one.
  static TOpener SetOpener(TOpener opener);
};
