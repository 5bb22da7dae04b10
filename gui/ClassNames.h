// The device classes in words: "wifi_soho_router" shows as "Home or
// small-office Wi-Fi router". The words are the descriptions of the
// service's class vocabulary ("classes.txt", lines "class NAME  words"),
// read from the rules installed beside the program or, in a build tree,
// from the source tree's rules.
#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <string>
#include <vector>

class TClassNames {
 public:
  TClassNames() = default;

  // Reads the "class" lines of a classes.txt text; other lines are ignored.
  void Parse(const std::string &text);
  // Reads the file; false (and nothing read) when it cannot be read.
  bool Load(const QString &path);
  // The classes.txt the window reads by default ("" when none is found).
  static QString DefaultPath();
  // The vocabulary of the default path, read once.
  static const TClassNames &Default();

  // The words for a class; the identifier itself for a class the
  // vocabulary does not know, "" for "".
  QString DisplayName(const std::string &className) const;
  // The identifier a text stands for: a class's words or its identifier;
  // the text itself for anything else (a class the user names).
  std::string Identifier(const QString &text) const;
  // Every class's words, in the file's order.
  QStringList DisplayNames() const;
  size_t Size() const { return Order.size(); }

 private:
  std::map<std::string, QString> Words;
  std::vector<std::string> Order;
};
