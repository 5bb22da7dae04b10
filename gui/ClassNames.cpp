/*
 * Reads "class NAME words" lines into a map from identifier to display words, plus Order, which
 * lists each identifier once in the order it first appears. Default loads the installed or
 * source-tree file once, on first use. DisplayName maps an identifier to its words and Identifier
 * maps words back to an identifier; both fall back to their input when nothing matches.
 */
#include "gui/ClassNames.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <sstream>

void TClassNames::Parse(const std::string &text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword, name;
    // Lines with fewer than two words, or whose first word is not "class", are skipped.
    if (!(words >> keyword >> name) || keyword != "class")
      continue;
    std::string description;
    std::getline(words >> std::ws, description);
    // Strips the trailing CR of CRLF files and trailing spaces: "class nas  Network storage\r"
    // gives "Network storage".
    while (!description.empty() && (description.back() == '\r' || description.back() == ' '))
      description.pop_back();
    // A repeated name keeps its first position in Order, while the last description wins.
    if (Words.find(name) == Words.end())
      Order.push_back(name);
    // A class with no description shows as its identifier.
    Words[name] = description.empty() ? QString::fromStdString(name) : QString::fromStdString(description);
  }
}

bool TClassNames::Load(const QString &path) {
  QFile file(path);
  // A vocabulary is a few kilobytes; anything far larger is not one.
  constexpr qint64 MaxBytes = 1 << 20;
  // Files over 1 MiB are rejected whole, and nothing is parsed.
  if (!file.open(QIODevice::ReadOnly) || file.size() > MaxBytes)
    return false;
  Parse(file.read(MaxBytes).toStdString());
  return true;
}

QString TClassNames::DefaultPath() {
  // Installed: <prefix>/bin/kelvane-window and <prefix>/share/kelvane/rules.
  const QString installed = QCoreApplication::instance() != nullptr
                                ? QCoreApplication::applicationDirPath() + "/../share/kelvane/rules/classes.txt"
                                : QString();
  if (!installed.isEmpty() && QFileInfo::exists(installed))
    return QFileInfo(installed).canonicalFilePath();
  const QString source = KELVANE_SOURCE_RULES_DIR "/classes.txt";
  return QFileInfo::exists(source) ? source : QString();
}

const TClassNames &TClassNames::Default() {
  // The function-local static runs this initializer once. A failed load leaves an empty
  // vocabulary, so every name falls back to its identifier.
  static const TClassNames names = [] {
    TClassNames loaded;
    const QString path = DefaultPath();
    if (!path.isEmpty())
      loaded.Load(path);
    return loaded;
  }();
  return names;
}

QString TClassNames::DisplayName(const std::string &className) const {
  const auto found = Words.find(className);
  return found != Words.end() ? found->second : QString::fromStdString(className);
}

std::string TClassNames::Identifier(const QString &text) const {
  const QString trimmed = text.trimmed();
  // Scans the map in identifier order. Words match case-insensitively, identifiers only exactly.
  for (const auto &[name, words] : Words)
    if (words.compare(trimmed, Qt::CaseInsensitive) == 0 || QString::fromStdString(name) == trimmed)
      return name;
  return trimmed.toStdString();
}

QStringList TClassNames::DisplayNames() const {
  QStringList names;
  for (const std::string &name : Order)
    names << Words.at(name);
  return names;
}
