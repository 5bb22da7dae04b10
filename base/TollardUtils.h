// Small text and system helpers shared by every module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Printable form of captured bytes: printable ASCII as it stands (a double
// quote and a backslash escaped), C escapes for BEL..CR, "\xNN" for every
// other byte. UnescapeString reads every such text back exactly.
std::string EscapeString(const uint8_t *bytes, size_t count);
inline std::string EscapeString(const std::string &bytes) {
  return EscapeString(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}
// Inverse of EscapeString; tolerant of malformed escapes (see the cases in
// the implementation), which are reported as debug lines.
std::vector<uint8_t> UnescapeString(const char *text);
// The bytes an escaped text stands for, as a string.
std::string UnescapedText(const std::string &text);

// Length of the valid UTF-8 sequence of two bytes or more that starts at
// text[index] (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF); 0 when none starts there.
size_t Utf8SequenceLength(std::string_view text, size_t index);

// Text as it may be shown to the operator (console, log, reports): valid
// UTF-8 as it stands, but every control character (C0, DEL, and the C1
// range U+0080..U+009F) and every byte that is no part of valid UTF-8
// becomes a visible escape ("\x1b", "\a"), so that text a device sent can
// never drive the terminal or the viewer that shows it. keepLayout leaves
// line feeds and tabs alone: for whole lines the engine composed, whose
// own layout they are.
std::string ShownText(std::string_view text, bool keepLayout = false);

// Rows of 16 bytes: "IIII: XX XX  XX ..." in upper-case hex.
std::string HexDump(const uint8_t *bytes, size_t count);

std::string IntToString(int value);

// 0 to 6 for "Sun" to "Sat"; anything else raises "<text> is not a valid day abbreviation."
int DayFromAbbreviation(const std::string &text);

// Closes a socket descriptor; a failure is reported on the console.
void CloseSocket(int socket);

void SleepMs(unsigned milliseconds);
