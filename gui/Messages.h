// Message boxes of the window and its dialogs. They all go through one
// handler, so tests can read the texts instead of answering modal boxes.
#pragma once

#include <QString>
#include <functional>

class QWidget;

class TMessages {
 public:
  using THandler = std::function<void(QWidget *parent, const QString &text)>;

  // Shows text in a modal message box (or hands it to the installed handler).
  static void Show(QWidget *parent, const QString &text);
  // Installs handler (an empty one restores the message box); returns the
  // previous one.
  static THandler SetHandler(THandler handler);
};
