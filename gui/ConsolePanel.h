// The engine's console inside the window: its output and a line for
// commands ("help", "device list", ...).
#pragma once

#include <QDockWidget>

class QLineEdit;
class QPlainTextEdit;

class TConsolePanel : public QDockWidget {
  Q_OBJECT

 public:
  // Lines kept in view; older ones scroll away.
  static constexpr int KeptLines = 500;

  explicit TConsolePanel(QWidget *parent = nullptr);

  void AppendOutput(const QString &text);
  QPlainTextEdit *Output() const { return OutputView; }
  QLineEdit *Input() const { return InputLine; }

 signals:
  void CommandEntered(const QString &command);

 private:
  QPlainTextEdit *OutputView;
  QLineEdit *InputLine;
};
