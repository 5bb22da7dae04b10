/*
 * Holds the texts of one evidence form's fields by position, in the form's field order, and keeps
 * a pointer to that form, which must outlive the record; the vocabulary's forms live in a
 * function-local static vector. A record made from a name looks its form up in the vocabulary
 * first. Set bounds every text through Cut, using the form's byte limit and the field's escaped
 * flag. Get tolerates unknown fields where Set throws, SameIdentity compares only key fields when
 * the form has any, and ToString renders the non-empty fields.
 */
#include "evidence/EvidenceRecord.h"

#include <stdexcept>

#include "evidence/EvidenceVocabulary.h"

namespace {

// Throws instead of returning null, so the delegating constructor never stores a null Form.
const TEvidenceForm &DeclaredForm(std::string_view name) {
  const TEvidenceForm *form = TEvidenceVocabulary::Find(name);
  if (form == nullptr)
    throw std::invalid_argument("No evidence form is declared as \"" + std::string(name) + "\"");
  return *form;
}

// Length of the escape sequence that starts at a backslash: "\xHH" is four
// bytes, every other escape two.
size_t EscapeLength(const std::string &text, size_t at) { return at + 1 < text.size() && text[at + 1] == 'x' ? 4 : 2; }

}  // namespace

// Texts gets one entry per declared field, so every index FieldIndex returns is valid in Texts.
TEvidenceRecord::TEvidenceRecord(const TEvidenceForm &form) : Form(&form), Texts(form.Fields.size()) {}

TEvidenceRecord::TEvidenceRecord(std::string_view formName) : TEvidenceRecord(DeclaredForm(formName)) {}

const std::string &TEvidenceRecord::Get(std::string_view field) const {
  // A static empty string lets Get return a reference for a missing field without it dangling.
  static const std::string None;
  const size_t index = Form->FieldIndex(field);
  return index == TEvidenceForm::npos ? None : Texts[index];
}

TEvidenceRecord &TEvidenceRecord::Set(std::string_view field, std::string text) {
  const size_t index = Form->FieldIndex(field);
  if (index == TEvidenceForm::npos)
    throw std::invalid_argument("Evidence form \"" + std::string(Form->Name) + "\" has no field \"" +
                                std::string(field) + "\"");
  Texts[index] = Cut(std::move(text), Form->MaxFieldBytes, Form->Fields[index].Escaped);
  return *this;
}

bool TEvidenceRecord::IsEmpty() const {
  for (const std::string &text : Texts)
    if (!text.empty())
      return false;
  return true;
}

bool TEvidenceRecord::SameIdentity(const TEvidenceRecord &other) const {
  // Forms are compared by address; records made from the same vocabulary entry share one pointer.
  if (Form != other.Form)
    return false;
  if (!Form->HasKeyFields())
    return Texts == other.Texts;
  for (size_t index = 0; index < Texts.size(); ++index)
    if (Form->Fields[index].Key && Texts[index] != other.Texts[index])
      return false;
  return true;
}

std::string TEvidenceRecord::ToString() const {
  std::string text;
  for (size_t index = 0; index < Texts.size(); ++index) {
    if (Texts[index].empty())
      continue;
    if (!text.empty())
      text += ", ";
    text += std::string(Form->Fields[index].Name) + ":" + Texts[index];
  }
  return text;
}

std::string TEvidenceRecord::Cut(std::string text, size_t maxBytes, bool escaped) {
  if (text.size() <= maxBytes)
    return text;
  if (!escaped) {
    text.resize(maxBytes);
    return text;
  }
  size_t end = 0;
  while (end < maxBytes) {
    const size_t next = text[end] == '\\' ? end + EscapeLength(text, end) : end + 1;
    if (next > maxBytes)
      break;
    end = next;
  }
  text.resize(end);
  return text;
}
