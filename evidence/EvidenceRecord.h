// One value of an evidence form: the texts of its fields, in the order the
// form declares them. Forms without a structure of their own in the engine
// (the evidence devices announce by themselves) are kept as records; the
// other forms' values turn into records for every consumer that lists or
// sends them field by field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "evidence/EvidenceForm.h"

class TEvidenceRecord {
 public:
  // A value of form with every field empty.
  explicit TEvidenceRecord(const TEvidenceForm &form);
  // The declared form of that name; raises std::invalid_argument for a name
  // the vocabulary does not declare (a programming error, not client input).
  explicit TEvidenceRecord(std::string_view formName);

  const TEvidenceForm &GetForm() const { return *Form; }
  // The field's text; "" for a field the form does not have.
  const std::string &Get(std::string_view field) const;
  // Sets the field's text, cut to the form's bound (an escaped text is cut
  // before an escape sequence it would split). Raises std::invalid_argument
  // for a field the form does not have.
  TEvidenceRecord &Set(std::string_view field, std::string text);
  const std::vector<std::string> &GetTexts() const { return Texts; }
  bool IsEmpty() const;

  // The same value seen again: equal key fields (equal texts when the form
  // has none).
  bool SameIdentity(const TEvidenceRecord &other) const;
  bool operator==(const TEvidenceRecord &other) const { return Form == other.Form && Texts == other.Texts; }

  // "field:text, field:text" over the fields that are not empty.
  std::string ToString() const;

  // text cut to at most maxBytes; an escaped text never ends inside one of
  // its escape sequences.
  static std::string Cut(std::string text, size_t maxBytes, bool escaped);

 private:
  const TEvidenceForm *Form;
  std::vector<std::string> Texts;
};
