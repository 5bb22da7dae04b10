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

void TNmapFingerprintReader::AddLine(const std::string &line) {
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
