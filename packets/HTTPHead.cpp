/*
 * Splits an HTTP/1.x head into a start line and trimmed name and value fields in one pass at
 * construction, copying the text into owned strings so the object does not point into the captured
 * bytes. StartLineWords and Find then read only those copies.
 */
#include "packets/HTTPHead.h"

#include "packets/FindingTexts.h"

namespace {

std::string_view TrimmedSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

THTTPHead::THTTPHead(const uint8_t *bytes, size_t length) {
  if (bytes == nullptr)
    return;
  const std::string_view head(reinterpret_cast<const char *>(bytes), length);
  size_t start = 0;
  bool first = true;
  // Lines without a colon are not counted, so at most MaxFields fields are kept however long the
  // head is.
  while (start < head.size() && Fields.size() < MaxFields) {
    const size_t end = head.find('\n', start);
    if (end == std::string_view::npos)
      return;  // the last line was cut
    std::string_view line = head.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    // An empty line, a lone CR included, ends the head; if it is the first line the start line
    // stays empty.
    if (line.empty())
      return;
    if (first) {
      StartLine = line;
      first = false;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
      continue;  // not a field (or an obsolete folded line): stepped over
    Fields.emplace_back(TrimmedSpace(line.substr(0, colon)), TrimmedSpace(line.substr(colon + 1)));
  }
}

std::vector<std::string_view> THTTPHead::StartLineWords() const {
  std::vector<std::string_view> words;
  std::string_view rest = StartLine;
  // Splits at most twice: "HTTP/1.1 404 Not Found" gives "HTTP/1.1", "404", "Not Found". A line
  // with no space gives one word, the whole line.
  while (words.size() < 2) {
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos)
      break;
    words.push_back(rest.substr(0, space));
    rest.remove_prefix(space + 1);
  }
  words.push_back(rest);
  return words;
}

// Linear search in the order sent, so a repeated field yields its first value.
std::string THTTPHead::Find(std::string_view name) const {
  for (const auto &[fieldName, value] : Fields)
    if (EqualsIgnoringCase(fieldName, name))
      return value;
  return "";
}
