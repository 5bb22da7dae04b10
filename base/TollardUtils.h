// Small text and system helpers shared by every module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// Rows of 16 bytes: "IIII: XX XX  XX ..." in upper-case hex.
std::string HexDump(const uint8_t *bytes, size_t count);

std::string IntToString(int value);

// 0 to 6 for "Sun" to "Sat"; anything else raises "<text> is not a valid day abbreviation."
int DayFromAbbreviation(const std::string &text);

// Closes a socket descriptor; a failure is reported on the console.
void CloseSocket(int socket);

void SleepMs(unsigned milliseconds);
