// The engine sends captured bytes (probe responses, DHCP texts, CDP versions)
// in its escaped text form: printable bytes as they are, \" \\ \a \b \t \n \v
// \f \r as backslash sequences and every other byte as \xNN. The rules match
// the original bytes, so the service undoes the escaping first.
#pragma once

#include <string>

// The bytes behind an escaped text. An unknown or truncated escape is kept as
// written, so a text that was never escaped comes through unchanged.
std::string UnescapeText(const std::string &escaped);
