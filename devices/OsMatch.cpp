#include "devices/OsMatch.h"

#include <sstream>
#include <vector>

namespace {

constexpr char Separator = '\t';
constexpr size_t FieldCount = 6;

// Tabs and line ends would break the text form; nmap never writes them in
// these attributes.
std::string Clean(const std::string &field) {
  std::string clean = field;
  for (char &c : clean)
    if (c == Separator || c == '\n' || c == '\r')
      c = ' ';
  return clean;
}

}  // namespace

std::string TOsMatch::ToText() const {
  std::string text;
  for (const std::string *field : {&Name, &Type, &Vendor, &Family, &Generation})
    text += Clean(*field) + Separator;
  return text + std::to_string(Accuracy);
}

std::optional<TOsMatch> TOsMatch::FromText(const std::string &text) {
  std::vector<std::string> fields;
  std::istringstream in(text);
  for (std::string field; std::getline(in, field, Separator);)
    fields.push_back(field);
  if (fields.size() != FieldCount || fields[5].empty() || fields[5].size() > 3 ||
      fields[5].find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  TOsMatch match{fields[0], fields[1], fields[2], fields[3], fields[4], std::stoi(fields[5])};
  if (match.Accuracy > 100)
    return std::nullopt;
  return match;
}
