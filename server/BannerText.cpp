#include "server/BannerText.h"

#include <cctype>

namespace {

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(static_cast<unsigned char>(c));
}

}  // namespace

std::string TBannerText::WithoutSshPrefix(const std::string &line) {
  if (line.compare(0, 4, "SSH-") != 0)
    return line;
  size_t end = 4;
  while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '.'))
    ++end;
  if (end == 4 || end >= line.size() || line[end] != '-')
    return line;
  return line.substr(end + 1);
}

std::string TBannerText::WithoutFtpCode(const std::string &line) {
  if (line.compare(0, 3, "220") != 0)
    return line;
  const size_t skip = line.size() > 3 && (line[3] == '-' || line[3] == ' ') ? 4 : 3;
  return line.substr(skip);
}

std::string TBannerText::HexField(const std::string &text, const std::string &key, size_t maxDigits, bool delimited,
                                  size_t *position) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    if (delimited && (at == 0 || (text[at - 1] != '(' && text[at - 1] != '%')))
      continue;
    const size_t start = at + key.size();
    size_t end = start;
    while (end < text.size() && end - start < maxDigits && IsHexDigit(text[end]))
      ++end;
    if (end == start)
      continue;
    if (delimited && (end >= text.size() || (text[end] != '%' && text[end] != ')')))
      continue;
    if (position)
      *position = at;
    return text.substr(start, end - start);
  }
  return "";
}
