// Small hand-written scanners for the parts of client texts that used to be
// cut out with std::regex. std::regex matches recursively: an SSH answer of
// "SSH-" and 30,000 digits overflowed the stack of a worker and killed the
// service. These scanners walk the text once, never recurse and never read
// past its end.
#pragma once

#include <string>

class TBannerText {
 public:
  // An SSH identification line without its "SSH-<version>-" prefix ("SSH-"
  // followed by digits and dots, then "-"); the line unchanged otherwise.
  static std::string WithoutSshPrefix(const std::string &line);
  // An FTP greeting without its "220", "220-" or "220 " code.
  static std::string WithoutFtpCode(const std::string &line);
  // The hex digits (at most maxDigits) that follow `key` ("T=", "W1=") in a
  // TCP/IP fingerprint; when `delimited`, the key must follow "(" or "%" and
  // the digits be followed by "%" or ")". "" when there is no such field.
  // `position` (when given) receives where the key starts.
  static std::string HexField(const std::string &text, const std::string &key, size_t maxDigits, bool delimited,
                              size_t *position = nullptr);
};
