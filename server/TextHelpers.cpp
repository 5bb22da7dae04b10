/*
 * Trims text and folds ASCII case; each comparison folds byte by byte with tolower.
 */
#include "server/TextHelpers.h"

#include <algorithm>
#include <cctype>

namespace {

// Goes through unsigned char, because tolower of a negative value other than EOF is undefined.
int FoldCase(char c) { return std::tolower(static_cast<unsigned char>(c)); }

}  // namespace

std::string Trim(const std::string &text, const char *characters) {
  const size_t first = text.find_first_not_of(characters);
  if (first == std::string::npos)
    return "";
  // first was found, so find_last_not_of finds a byte too: "  ab \n" gives "ab".
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

// Checks the end of text before each byte, so an at past the end gives false unless prefix is
// empty.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  for (size_t k = 0; k < prefix.size(); ++k)
    if (at + k >= text.size() || FoldCase(text[at + k]) != FoldCase(prefix[k]))
      return false;
  return true;
}
