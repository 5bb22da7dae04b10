/*
 * A dock widget holding a read-only, fixed-width output view above a command line. Enter echoes
 * the typed command into the output and then emits CommandEntered with it. AppendOutput adds text
 * at the end and follows it only when the view was already scrolled to the bottom.
 */
#include "gui/ConsolePanel.h"

#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

TConsolePanel::TConsolePanel(QWidget *parent) : QDockWidget("Kelvane Console", parent) {
  setObjectName("ConsolePanel");
  auto *body = new QWidget;
  auto *layout = new QVBoxLayout(body);
  layout->setContentsMargins(2, 2, 2, 2);
  OutputView = new QPlainTextEdit;
  OutputView->setReadOnly(true);
  OutputView->setMaximumBlockCount(KeptLines);
  OutputView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  OutputView->setLineWrapMode(QPlainTextEdit::NoWrap);
  InputLine = new QLineEdit;
  InputLine->setPlaceholderText("Console command (help, device list, device detail ADDRESS, ...)");
  layout->addWidget(OutputView);
  layout->addWidget(InputLine);
  setWidget(body);
  connect(InputLine, &QLineEdit::returnPressed, this, [this] {
    const QString command = InputLine->text();
    InputLine->clear();
    AppendOutput("> " + command + "\n");
    emit CommandEntered(command);
  });
}

void TConsolePanel::AppendOutput(const QString &text) {
  if (text.isEmpty())
    return;
  QScrollBar *scroll = OutputView->verticalScrollBar();
  // This is checked before inserting, so a user who scrolled up to read stays where they are
  // instead of being pulled down to the new text.
  const bool atEnd = scroll->value() == scroll->maximum();
  OutputView->moveCursor(QTextCursor::End);
  OutputView->insertPlainText(text);
  if (atEnd)
    scroll->setValue(scroll->maximum());
}
