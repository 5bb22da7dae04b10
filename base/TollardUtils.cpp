/*
 * Converts between raw bytes and text that can be shown or stored. EscapeString and UnescapeString
 * form a round trip: C escapes for BEL to CR, \xNN for other unprintable bytes, and
 * backslash-escaped quote and backslash. ShownText checks UTF-8 with Utf8SequenceLength and
 * escapes each control or invalid byte through AppendByteEscape. Small system helpers for hex
 * dumps, day names, sockets and sleeping follow.
 */
#include "base/TollardUtils.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/Log.h"

namespace {

// Escape letters of the control bytes 7 (BEL) to 13 (CR).
const char ControlEscapes[] = "abtnvfr";

int HexValueOfPair(const char *pair) {
  // Read exactly two characters the way strtol(base 16) reads a text: leading
  // blanks and a sign are allowed, and reading stops at the first non-digit.
  char digits[3] = {pair[0], pair[1], '\0'};
  // A pair with no hex digit, such as "zz", gives 0, and "4g" gives 4.
  return static_cast<int>(strtol(digits, nullptr, 16));
}

// The C1 controls U+0080..U+009F, encoded C2 80..C2 9F: a terminal may take
// U+009B as the start of a control sequence, as it takes ESC [.
bool IsC1Control(std::string_view text, size_t index) {
  // Called only after a valid two-byte sequence was found, so text[index + 1] exists and is at
  // least 0x80.
  return static_cast<uint8_t>(text[index]) == 0xC2 && static_cast<uint8_t>(text[index + 1]) <= 0x9F;
}

void AppendByteEscape(std::string &shown, uint8_t byte) {
  // The offset from 7 indexes ControlEscapes: 10 (LF) gives index 3, 'n'.
  if (byte >= 7 && byte <= 13) {
    shown += '\\';
    shown += ControlEscapes[byte - 7];
    return;
  }
  char hex[5];
  // Lower-case two-digit hex, so 0x1B becomes \x1b; five chars hold the four characters and the
  // terminator.
  snprintf(hex, sizeof hex, "\\x%.2x", byte);
  shown += hex;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t index) {
  const auto byte = [&](size_t offset) { return static_cast<uint8_t>(text[index + offset]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  // Allowed range of the second byte. The leads E0, ED, F0 and F4 narrow it to shut out overlong
  // forms, surrogates and code points above U+10FFFF: E0 80 80 fails because 0x80 is below 0xA0,
  // and ED A0 80 fails as a surrogate.
  uint8_t secondLow = 0x80, secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      secondLow = 0xA0;
    else if (lead == 0xED)
      secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      secondLow = 0x90;
    else if (lead == 0xF4)
      secondHigh = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first, so byte(1) is never read past the end; a lead at the last index
  // returns 0.
  if (index + length > text.size() || byte(1) < secondLow || byte(1) > secondHigh)
    return 0;
  // Third and fourth bytes only need to be plain continuation bytes, 80 to BF.
  for (size_t offset = 2; offset < length; ++offset)
    if (byte(offset) < 0x80 || byte(offset) > 0xBF)
      return 0;
  return length;
}

std::string ShownText(std::string_view text, bool keepLayout) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t index = 0; index < text.size();) {
    const uint8_t byte = static_cast<uint8_t>(text[index]);
    // Tab and line feed pass only with keepLayout; otherwise they fall through and become \t and
    // \n.
    if ((byte >= 0x20 && byte < 0x7F) || ((byte == '\n' || byte == '\t') && keepLayout)) {
      shown += static_cast<char>(byte);
      ++index;
      continue;
    }
    // A byte below 0x80 that reaches here is a C0 control or DEL and is always escaped. A byte at
    // or above 0x80 is kept only as part of a valid sequence, so a stray 0xFF becomes \xff.
    const size_t length = byte >= 0x80 ? Utf8SequenceLength(text, index) : 0;
    if (length == 0) {
      AppendByteEscape(shown, byte);
      ++index;
    } else if (length == 2 && IsC1Control(text, index)) {
      AppendByteEscape(shown, byte);
      AppendByteEscape(shown, static_cast<uint8_t>(text[index + 1]));
      index += 2;
    } else {
      shown.append(text, index, length);
      index += length;
    }
  }
  return shown;
}

std::string EscapeString(const uint8_t *bytes, size_t count) {
  std::string text;
  // At most four output characters per input byte, the \xNN form.
  text.reserve(count * 4);
  char hex[5];
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = bytes[i];
    if (byte == '"') {
      text += "\\\"";
    } else if (byte == '\\') {
      // Escaped too, or a captured "\n" would read back as a line feed.
      text += "\\\\";
    } else if (byte >= 0x20 && byte <= 0x7E) {
      text += static_cast<char>(byte);
    } else if (byte >= 7 && byte <= 13) {
      text += '\\';
      text += ControlEscapes[byte - 7];
    } else {
      snprintf(hex, sizeof hex, "\\x%.2x", byte);
      text += hex;
    }
  }
  return text;
}

std::string UnescapedText(const std::string &text) {
  // The text goes through c_str, so an embedded NUL ends the input at that point.
  const std::vector<uint8_t> bytes = UnescapeString(text.c_str());
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> UnescapeString(const char *text) {
  std::vector<uint8_t> bytes;
  const char *p = text;
  while (*p != '\0') {
    if (*p != '\\') {
      bytes.push_back(static_cast<uint8_t>(*p++));
      continue;
    }
    char next = p[1];
    switch (next) {
      // A lone backslash at the end gives a 0 byte; p then points at the terminator and the loop
      // ends.
      case '\0':
        bytes.push_back(0);
        KV_LOG(DEBUG_UTILS, "Unescaped '\\'. Reached end of string: \"%s\"\n", text);
        p += 1;
        break;
      case '"':
        bytes.push_back('"');
        p += 2;
        break;
      case '\\':
        bytes.push_back('\\');
        p += 2;
        break;
      case 'a':
        bytes.push_back(7);
        p += 2;
        break;
      case 'b':
        bytes.push_back(8);
        p += 2;
        break;
      case 'f':
        bytes.push_back(12);
        p += 2;
        break;
      case 'n':
        bytes.push_back(10);
        p += 2;
        break;
      case 'r':
        bytes.push_back(13);
        p += 2;
        break;
      case 't':
        bytes.push_back(9);
        p += 2;
        break;
      case 'v':
        bytes.push_back(11);
        p += 2;
        break;
      // Fewer than two characters after \x give a 0 byte, and any character left is read as plain
      // text, so a final \x4 yields 0 and then '4'.
      case 'x':
        p += 2;
        if (p[0] != '\0' && p[1] != '\0') {
          bytes.push_back(static_cast<uint8_t>(HexValueOfPair(p)));
          p += 2;
        } else {
          bytes.push_back(0);
        }
        break;
      default:
        // Keep the backslash and go on at the character after it, which is
        // copied (or starts the next escape when it is a backslash itself).
        bytes.push_back('\\');
        KV_LOG(DEBUG_UTILS, "Invalid escape sequence: \\%c.\n", next);
        p += 1;
        break;
    }
  }
  return bytes;
}

std::string HexDump(const uint8_t *bytes, size_t count) {
  std::string text;
  char field[24];
  for (size_t i = 0; i < count; ++i) {
    // Each row of 16 starts with its offset in four hex digits, so byte 16 opens a row with "0010:
    // ".
    if (i % 16 == 0) {
      if (i != 0)
        text += '\n';
      snprintf(field, sizeof field, "%.4zX: ", i);
      text += field;
    }
    snprintf(field, sizeof field, "%.2X", bytes[i]);
    text += field;
    text += (i % 8 == 0) ? " " : "  ";
  }
  return text;
}

std::string IntToString(int value) { return std::to_string(value); }

int DayFromAbbreviation(const std::string &text) {
  static const char *const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // The match is exact and case-sensitive, so "sun" throws.
  for (int day = 0; day < 7; ++day)
    if (text == Days[day])
      return day;
  throw std::runtime_error(text + " is not a valid day abbreviation.");
}

void CloseSocket(int socket) {
  // A failed close is only reported; the descriptor is not tried again.
  if (close(socket) != 0)
    ConsoleError("Error closing socket.\n");
}

void SleepMs(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
