// What the user is told about a configuration file while it is read: keys
// that mean nothing (with a close known key), blanks that make another key,
// keys given twice (which line wins, and for home_net which networks are no
// longer home), bad values with their line. The log keeps its own texts;
// these are the screen's, each naming the file and the line.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/UserMessages.h"
#include "net/CIDRBlock.h"

class TConfigFileReview {
 public:
  TConfigFileReview(std::string path, std::vector<std::string> knownKeys, TUserMessages &messages);

  // Before the line is applied; homeNets are the home networks so far.
  void BeforeLine(int number, const std::string &line, const std::vector<TCIDRBlock> &homeNets);
  // After the line was applied; homeNets are the home networks now.
  void AfterLine(const std::vector<TCIDRBlock> &homeNets);
  // The line's value was refused with reason (the exception's text).
  void BadValue(int number, const std::string &line, const std::string &reason);

  // The known key closest to key (a typing slip or two away), or "".
  static std::string CloseKey(const std::string &key, const std::vector<std::string> &knownKeys);

 private:
  bool IsKnown(const std::string &key) const;
  std::string Where(int number) const;

  std::string Path;
  std::vector<std::string> KnownKeys;
  TUserMessages &Messages;
  std::map<std::string, int> FirstLines;   // key -> line of its first use
  std::vector<TCIDRBlock> HomeNetsBefore;  // of a repeated home_net line
  int RepeatedHomeNetLine = 0;             // that line, 0 when none is being applied
};
