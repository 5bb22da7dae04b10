// The head of an HTTP/1.x message (RFC 9112): its start line and header
// fields, as clear-text HTTP requests and SSDP (HTTP over UDP) carry them.
//
// Only complete lines are read: a line counts when its line feed was
// captured, so a head cut by the end of a segment or a capture gives the
// lines before the cut and never a piece of one. Lines end with CRLF or a
// bare LF. The head ends at the first empty line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class THTTPHead {
 public:
  // Header fields kept; later ones are not read.
  static constexpr size_t MaxFields = 64;

  THTTPHead(const uint8_t *bytes, size_t length);

  // "" when the first line is not complete.
  const std::string &GetStartLine() const { return StartLine; }
  // The start line split at its first two single spaces, as a request line
  // (method, target, version) and a status line (version, code, reason) are:
  // "HTTP/1.1", "200", "OK". At most three words; the last holds the rest.
  std::vector<std::string_view> StartLineWords() const;
  // The value of the first field of that name (names compare without case),
  // without the white space around it; "" when there is none.
  std::string Find(std::string_view name) const;

 private:
  std::string StartLine;
  std::vector<std::pair<std::string, std::string>> Fields;  // name, value as sent
};
