#include "evidence/EvidenceForm.h"

#include <algorithm>

std::vector<std::string_view> TEvidenceField::RuleKeyList() const {
  std::vector<std::string_view> keys;
  size_t start = 0;
  while (start < RuleKeys.size()) {
    size_t end = RuleKeys.find(' ', start);
    if (end == std::string_view::npos)
      end = RuleKeys.size();
    if (end > start)
      keys.push_back(RuleKeys.substr(start, end - start));
    start = end + 1;
  }
  return keys;
}

std::string_view TEvidenceField::FlagWord(bool value) const {
  const size_t space = Words.find(' ');
  if (space == std::string_view::npos)
    return value ? "true" : "false";
  return value ? Words.substr(0, space) : Words.substr(space + 1);
}

size_t TEvidenceForm::FieldIndex(std::string_view field) const {
  for (size_t index = 0; index < Fields.size(); ++index)
    if (Fields[index].Name == field)
      return index;
  return npos;
}

bool TEvidenceForm::HasKeyFields() const {
  return std::any_of(Fields.begin(), Fields.end(), [](const TEvidenceField &field) { return field.Key; });
}
