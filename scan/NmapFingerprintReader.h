// Picks the TCP/IP fingerprint out of nmap's XML report. nmap writes the
// osfingerprint element either over several lines (the fingerprint lines
// between the line that opens the attribute and the line that closes it) or,
// as nmap 7.93 does, on one line with its line breaks encoded as "&#xa;".
// Both forms give the same text: every non-empty fingerprint line with its
// line end, in the escaped form of EscapeString.
//
// It also keeps nmap's own best guess: the first osmatch element (nmap lists
// the most accurate first) and the first osclass inside it.
#pragma once

#include <optional>
#include <string>

#include "devices/OsMatch.h"

class TNmapFingerprintReader {
 public:
  // Longest attribute value kept; nmap's are a few kilobytes.
  static constexpr size_t MaxValueLength = 64 * 1024;

  // One line of the report, without its line end.
  void AddLine(const std::string &line);
  // Splits text into lines and adds each (a last line without a line end
  // counts too).
  void AddText(const std::string &text);
  // Empty when the report held no fingerprint or ended inside it.
  std::string GetFingerprint() const;
  // Empty when the report held no osmatch with an osclass.
  std::optional<TOsMatch> GetOsMatch() const;

  // XML character references and the five predefined entities decoded;
  // anything else is kept as it stands.
  static std::string DecodeXmlText(const std::string &text);

 private:
  void AddValueText(const std::string &text);
  void ReadOsMatch(const std::string &line);

  bool Inside = false;            // between fingerprint=" and its closing quote
  bool Done = false;              // only the first element counts
  std::string Value;              // the attribute value as written, lines joined by '\n'
  std::optional<TOsMatch> Match;  // name and accuracy of the first osmatch
  bool MatchHasClass = false;     // its first osclass has been read
};
