/*
 * Turns an escaped text back into raw bytes in one left-to-right scan. HexDigit reads a digit of a
 * \xNN escape, and SimpleEscape maps the letter after a backslash to its byte, with 0 meaning
 * none. A backslash without a complete, known escape after it is copied as written.
 */
#include "server/EscapedText.h"

#include <cctype>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  // -1 marks a non-hex character, so "\xG1" fails the check in UnescapeText.
  return -1;
}

char SimpleEscape(char c) {
  switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 't': return '\t';
    case 'n': return '\n';
    case 'v': return '\v';
    case 'f': return '\f';
    case 'r': return '\r';
    case '"': return '"';
    case '\\': return '\\';
    case '\'': return '\'';
    // 0 also means "not an escape": the if-init in UnescapeText tests it as false.
    default: return 0;
  }
}

}  // namespace

std::string UnescapeText(const std::string &escaped) {
  std::string bytes;
  bytes.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    // A backslash as the last byte has nothing to escape and is copied.
    if (c != '\\' || i + 1 >= escaped.size()) {
      bytes += c;
      continue;
    }
    const char next = escaped[i + 1];
    if (next == 'x') {
      const int high = i + 2 < escaped.size() ? HexDigit(escaped[i + 2]) : -1;
      const int low = i + 3 < escaped.size() ? HexDigit(escaped[i + 3]) : -1;
      if (high >= 0 && low >= 0) {
        // "\x4a" gives 4*16+10 = 74, the byte 'J'.
        bytes += static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
    } else if (const char simple = SimpleEscape(next)) {
      bytes += simple;
      ++i;
      continue;
    }
    // Only the backslash is copied here, so "\q" or a short "\x4" stays as written.
    bytes += c;
  }
  return bytes;
}
