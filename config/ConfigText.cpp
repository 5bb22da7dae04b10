#include "config/ConfigText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

std::vector<std::string> SplitTokens(const std::string &text, char delimiter) {
  std::vector<std::string> tokens;
  size_t position = 0;
  while (position < text.size()) {
    size_t start = text.find_first_not_of(delimiter, position);
    if (start == std::string::npos)
      break;
    size_t end = text.find(delimiter, start);
    if (end == std::string::npos)
      end = text.size();
    tokens.push_back(text.substr(start, end - start));
    position = end;
  }
  return tokens;
}

std::vector<std::string> SplitAll(const std::string &text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(delimiter, start);
    if (end == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::optional<int> ParseDecimalInt(const std::string &text) {
  const char *begin = text.c_str();
  char *end = nullptr;
  errno = 0;
  long value = strtol(begin, &end, 10);
  // strtol reports "no digits" only by not moving, so a blank-only text must
  // be refused here; comparing with the full length also refuses an embedded NUL.
  if (end == begin || end != begin + text.size() || errno == ERANGE || value < INT_MIN || value > INT_MAX)
    return std::nullopt;
  return static_cast<int>(value);
}
