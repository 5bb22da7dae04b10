// The window's status line: the engine's latest word to the user, where the
// user looks. It takes the engine's messages two ways: typed, with their
// severity (Show; the hook for the engine's queue of user messages), and
// from the console output the window already receives (TakeOutput), where
// errors and warnings are the lines that begin "Error:" or "Warning:" and
// notices the lines the engine stamps with the time ("Dec 14 03:30:01 GMT
// -- New device: ..."). An error stays in view until a newer error or
// warning, or until ErrorHoldMs has passed; the tooltip keeps the last few.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QStringList>

class TStatusLine : public QLabel {
  Q_OBJECT

 public:
  enum TSeverity { Info, Warning, Error };

  static constexpr int ErrorHoldMs = 30000;
  static constexpr int HistoryLines = 10;

  explicit TStatusLine(QWidget *parent = nullptr);

  // A message of the engine (one or more lines; each shows in turn).
  void Show(TSeverity severity, const QString &text);
  // Console output as it came (any number of lines, a last one perhaps cut):
  // the lines meant for the user are shown; the rest is left to the
  // console panel.
  void TakeOutput(const QString &output);

  TSeverity ShownSeverity() const { return Shown; }
  QStringList History() const { return Recent; }

  // What a console line says to the user: false for a line that is not a
  // notice (command output, the prompt); else its severity and text, the
  // time stamp removed.
  static bool ParseLine(const QString &line, TSeverity &severity, QString &text);

 private:
  void ShowLine(TSeverity severity, const QString &line);

  TSeverity Shown = Info;
  QElapsedTimer ErrorAge;
  QString Partial;  // an output line not ended yet
  QStringList Recent;
};
