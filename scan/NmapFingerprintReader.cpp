#include "scan/NmapFingerprintReader.h"

#include <cstdlib>
#include <sstream>

#include "base/TollardUtils.h"

namespace {

constexpr const char *OpeningMarker = "<osfingerprint fingerprint=\"";

struct TEntity {
  const char *Name;
  char Text;
};
constexpr TEntity PredefinedEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};

// The character a reference between '&' and ';' stands for; false when it is
// not one this reader knows.
bool DecodeReference(const std::string &reference, char &decoded) {
  if (reference.size() > 1 && reference[0] == '#') {
    const bool hex = reference[1] == 'x' || reference[1] == 'X';
    const std::string digits = reference.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 6)
      return false;
    char *end = nullptr;
    const long code = strtol(digits.c_str(), &end, hex ? 16 : 10);
    if (*end != '\0' || code <= 0 || code > 0x7F)
      return false;
    decoded = static_cast<char>(code);
    return true;
  }
  for (const TEntity &entity : PredefinedEntities) {
    if (reference == entity.Name) {
      decoded = entity.Text;
      return true;
    }
  }
  return false;
}

// The value of attribute name="..." in one element's text; empty if absent.
std::string Attribute(const std::string &element, const std::string &name) {
  const std::string marker = " " + name + "=\"";
  const size_t start = element.find(marker);
  if (start == std::string::npos)
    return "";
  const size_t from = start + marker.size();
  const size_t end = element.find('"', from);
  if (end == std::string::npos || end - from > 256)
    return "";
  return TNmapFingerprintReader::DecodeXmlText(element.substr(from, end - from));
}

// The element that starts at the first "<tag " of the line, up to its '>'.
std::string Element(const std::string &line, const char *tag) {
  const size_t start = line.find(std::string("<") + tag + " ");
  if (start == std::string::npos)
    return "";
  const size_t end = line.find('>', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int Accuracy(const std::string &text) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  const int value = std::stoi(text);
  return value <= 100 ? value : -1;
}

bool IsBlank(const std::string &line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

std::string TNmapFingerprintReader::DecodeXmlText(const std::string &text) {
  std::string decoded;
  size_t position = 0;
  while (position < text.size()) {
    const size_t semicolon = text[position] == '&' ? text.find(';', position) : std::string::npos;
    char character;
    if (semicolon != std::string::npos && semicolon - position <= 8 &&
        DecodeReference(text.substr(position + 1, semicolon - position - 1), character)) {
      decoded.push_back(character);
      position = semicolon + 1;
    } else {
      decoded.push_back(text[position++]);
    }
  }
  return decoded;
}

void TNmapFingerprintReader::AddValueText(const std::string &text) {
  const size_t quote = text.find('"');
  const std::string part = text.substr(0, quote);
  if (Value.size() + part.size() < MaxValueLength)
    Value += part;
  if (quote != std::string::npos) {
    Inside = false;
    Done = true;
  } else if (Value.size() < MaxValueLength) {
    Value += '\n';
  }
}

void TNmapFingerprintReader::ReadOsMatch(const std::string &line) {
  if (MatchHasClass)
    return;
  if (!Match) {
    const std::string element = Element(line, "osmatch");
    const int accuracy = Accuracy(Attribute(element, "accuracy"));
    if (element.empty() || accuracy < 0)
      return;
    Match = TOsMatch{Attribute(element, "name"), "", "", "", "", accuracy};
  }
  // nmap writes the osclass on the osmatch's line or on the next.
  const std::string element = Element(line, "osclass");
  if (element.empty())
    return;
  Match->Type = Attribute(element, "type");
  Match->Vendor = Attribute(element, "vendor");
  Match->Family = Attribute(element, "osfamily");
  Match->Generation = Attribute(element, "osgen");
  MatchHasClass = true;
}

std::optional<TOsMatch> TNmapFingerprintReader::GetOsMatch() const {
  if (!MatchHasClass)
    return std::nullopt;
  return Match;
}

void TNmapFingerprintReader::AddLine(const std::string &line) {
  if (!Inside)
    ReadOsMatch(line);
  if (Done)
    return;
  if (Inside) {
    AddValueText(line);
    return;
  }
  const size_t marker = line.find(OpeningMarker);
  if (marker == std::string::npos)
    return;
  Inside = true;
  AddValueText(line.substr(marker + std::char_traits<char>::length(OpeningMarker)));
}

void TNmapFingerprintReader::AddText(const std::string &text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    AddLine(line);
}

std::string TNmapFingerprintReader::GetFingerprint() const {
  // A report cut off inside the element holds half a fingerprint.
  if (!Done)
    return "";
  std::istringstream lines(DecodeXmlText(Value));
  std::string line;
  std::string fingerprint;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!IsBlank(line))
      fingerprint += EscapeString(line + "\n");
  }
  return fingerprint;
}
