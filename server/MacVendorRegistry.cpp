#include "server/MacVendorRegistry.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "server/TextHelpers.h"

namespace {

// One CSV record; fields may be quoted with "" as an escaped quote.
std::vector<std::string> SplitCsv(const std::string &line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace

void TMacVendorRegistry::LoadDirectory(const std::string &directory) {
  size_t read = 0;
  for (const char *name : {"oui.csv", "mam.csv", "oui36.csv"}) {
    const auto path = std::filesystem::path(directory) / name;
    if (std::filesystem::exists(path))
      read += LoadFile(path.string());
  }
  if (read == 0)
    throw std::runtime_error("No IEEE registry found in " + directory);
}

size_t TMacVendorRegistry::LoadFile(const std::string &path) {
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("Cannot read " + path);
  size_t read = 0;
  std::string line;
  while (std::getline(in, line)) {
    const auto fields = SplitCsv(line);
    if (fields.size() < 3 || !fields[0].starts_with("MA-"))
      continue;  // header line or damaged record
    std::string prefix;
    for (char c : fields[1])
      if (std::isxdigit(static_cast<unsigned char>(c)))
        prefix += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (prefix.size() != 6 && prefix.size() != 7 && prefix.size() != 9)
      continue;
    Prefixes[prefix] = Trim(fields[2], " \t");  // the name as written, less blanks and tabs around it
    ++read;
  }
  return read;
}

std::string TMacVendorRegistry::NormalizeMac(const std::string &macAddress) {
  std::string digits;
  for (char c : macAddress) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    else if (c != ':' && c != '-' && c != '.')
      return "";
  }
  return digits.size() == 12 ? digits : "";
}

std::optional<std::string> TMacVendorRegistry::Lookup(const std::string &macAddress) const {
  const std::string digits = NormalizeMac(macAddress);
  if (digits.empty())
    return std::nullopt;
  const int firstOctet = std::stoi(digits.substr(0, 2), nullptr, 16);
  // 0x02: locally administered (randomised phones, virtual machines);
  // 0x01: a group address. Neither names a manufacturer.
  if (firstOctet & 0x03)
    return std::nullopt;
  for (size_t length : {9u, 7u, 6u}) {
    const auto found = Prefixes.find(digits.substr(0, length));
    if (found == Prefixes.end())
      continue;
    // "IEEE Registration Authority" holds the 24-bit blocks that are split into
    // 28- and 36-bit assignments: without a longer match the owner is unknown.
    if (found->second.empty() || found->second == "Private" || found->second == "IEEE Registration Authority")
      return std::nullopt;
    return found->second;
  }
  return std::nullopt;
}
