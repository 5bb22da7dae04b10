// The pages the window links to, opened in the desktop's browser. Where they
// lead is a setting ("[Links]" ProductPage, MakerHomePage, OtherProductPage
// in ~/.config/Kelvane/kelvane-window.conf); without one the product page
// is the README that comes with Kelvane and the other two are none: a link
// with nowhere to go is not shown.
#pragma once

#include <QUrl>
#include <functional>

class TLinks {
 public:
  static QUrl ProductPage();       // "Learn About Kelvane", the About box
  static QUrl MakerHomePage();     // the About box's address line; may be empty
  static QUrl OtherProductPage();  // "Learn About Ostrell Scanner", "Learn More", the splash; may be empty

  using TOpener = std::function<void(const QUrl &)>;
  // Asks the desktop to open url (or hands it to the installed opener).
  static void Open(const QUrl &url);
  // Installs opener (empty restores the desktop's); returns the previous one.
  static TOpener SetOpener(TOpener opener);
};
