#include "gui/StatusLine.h"

#include <QRegularExpression>

namespace {

// "Dec 14 03:30:01 GMT -- ", as the engine's console lines begin.
const QRegularExpression TimeStamp(R"(^[A-Z][a-z]{2} +\d{1,2} \d\d:\d\d:\d\d \S+ -- )");

// Output lines longer than this are not the engine's notices; kept whole
// they would only stretch the window.
constexpr int MaxShownChars = 300;
constexpr int MaxPartialChars = 4096;

}  // namespace

TStatusLine::TStatusLine(QWidget *parent) : QLabel(parent) {
  setObjectName("EngineStatus");
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
}

bool TStatusLine::ParseLine(const QString &line, TSeverity &severity, QString &text) {
  QString rest = line.trimmed();
  const QRegularExpressionMatch stamp = TimeStamp.match(rest);
  const bool stamped = stamp.hasMatch();
  if (stamped)
    rest = rest.mid(stamp.capturedLength()).trimmed();
  // The console prompt may stand before a line printed while it waits.
  while (rest.startsWith("> "))
    rest = rest.mid(2).trimmed();
  if (rest.isEmpty() || rest == ">")
    return false;
  if (rest.startsWith("Error:", Qt::CaseInsensitive)) {
    severity = Error;
  } else if (rest.startsWith("Warning:", Qt::CaseInsensitive)) {
    severity = Warning;
  } else if (stamped) {
    severity = Info;
  } else {
    return false;
  }
  text = rest.left(MaxShownChars);
  return true;
}

void TStatusLine::Show(TSeverity severity, const QString &text) {
  for (const QString &line : text.split('\n', Qt::SkipEmptyParts))
    ShowLine(severity, line.trimmed().left(MaxShownChars));
}

void TStatusLine::TakeOutput(const QString &output) {
  if (output.isEmpty())
    return;
  QStringList lines = (Partial + output).split('\n');
  Partial = lines.takeLast().right(MaxPartialChars);
  for (const QString &line : lines) {
    TSeverity severity;
    QString text;
    if (ParseLine(line, severity, text))
      ShowLine(severity, text);
  }
}

void TStatusLine::ShowLine(TSeverity severity, const QString &line) {
  if (line.isEmpty())
    return;
  Recent.append(line);
  while (Recent.size() > HistoryLines)
    Recent.removeFirst();
  setToolTip(Recent.join('\n'));
  // An error is what the user must act on: news does not push it away.
  const bool errorHeld = Shown == Error && ErrorAge.isValid() && ErrorAge.elapsed() < ErrorHoldMs;
  if (errorHeld && severity == Info)
    return;
  Shown = severity;
  if (severity == Error)
    ErrorAge.start();
  setStyleSheet(severity == Error ? "color: #b00000; font-weight: bold" : severity == Warning ? "color: #8a5a00" : "");
  setText(line);
}
