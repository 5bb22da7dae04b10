// A name a hostile device can give itself (a NetBIOS name, a DHCP host name,
// a banner): an OSC title change ended by BEL, a colour change by CSI, printf
// conversions, DEL, the 8-bit CSI (U+009B) clearing the screen, and a line
// feed that would start a forged line. Shown to the operator anywhere, it must
// come out as visible escapes, and its '%' sequences as they stand.
#pragma once

#include <string>

namespace hostile {

inline const std::string Name =
    "\x1b]0;owned\x07 \x1b[31;1mred%n%s%x\x7f\xc2\x9b"
    "2J\nfake line";
// The same as ShownText writes it, on one line.
inline const std::string Shown = "\\x1b]0;owned\\a \\x1b[31;1mred%n%s%x\\x7f\\xc2\\x9b2J\\nfake line";

// True when text holds no byte that acts on a terminal: no C0 control but
// line feed and tab, no DEL, no C1 control in UTF-8 and no stray 0x80..0x9F.
inline bool IsInert(const std::string &text) {
  for (size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F)
      return false;
    if (byte == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) <= 0x9F)
      return false;
  }
  return true;
}

}  // namespace hostile
