/*
 * Sends each message text to the installed handler if one is set, else to a modal information box
 * titled with the application name.
 */
#include "gui/Messages.h"

#include <QApplication>
#include <QMessageBox>

namespace {
TMessages::THandler &CurrentHandler() {
  // Built on first use; Show and SetHandler share this one handler.
  static TMessages::THandler handler;
  return handler;
}
}  // namespace

void TMessages::Show(QWidget *parent, const QString &text) {
  if (CurrentHandler()) {
    CurrentHandler()(parent, text);
    return;
  }
  QMessageBox::information(parent, QApplication::applicationName(), text);
}

TMessages::THandler TMessages::SetHandler(THandler handler) {
  THandler previous = std::move(CurrentHandler());
  CurrentHandler() = std::move(handler);
  return previous;
}
