// One evidence form: the name a device's evidence is kept and sent under, and
// the fields each value of it has, with how they travel and how much of them
// a device may keep. The forms are declared in one table
// (TEvidenceVocabulary); every consumer reads them from there.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

// Where a field goes in a characteristic: its parameters say how it was
// measured, its values what was found.
enum class TFieldRole { Param, Value };

enum class TFieldType {
  Text,    // free text
  Number,  // decimal integer
  Flag,    // one of two words (Words: the true one, then the false one)
  Fixed,   // always the text of Words (an open port's "open")
};

// How the service turns a field's text into a feature of the evidence
// signature (the key its learned answers are filed under).
enum class TSignatureText {
  None,       // not part of the signature
  Whole,      // the whole text, white space runs made single spaces
  FirstLine,  // the first line only (a banner's version line)
};

struct TEvidenceField {
  std::string_view Name;                            // key on the wire, e.g. "vendor_class"
  TFieldRole Role = TFieldRole::Value;              // params or values
  TFieldType Type = TFieldType::Text;               //
  bool Escaped = false;                             // client text in the engine's escaped form
  bool Key = false;                                 // part of the value's identity (see TEvidenceForm)
  std::string_view RuleKeys;                        // the service's rule families fed by the text, space-separated
  std::string_view SignatureKey;                    // feature name in the evidence signature; "" none
  TSignatureText Signature = TSignatureText::None;  // how the text becomes that feature
  std::string_view Words;                           // Flag: "true false" words; Fixed: the text

  // Declaration helpers: TEvidenceField("port").AsParam().AsNumber().AsKey().
  explicit TEvidenceField(std::string_view name) : Name(name) {}
  TEvidenceField AsParam() const {
    return With([](TEvidenceField &f) { f.Role = TFieldRole::Param; });
  }
  TEvidenceField AsNumber() const {
    return With([](TEvidenceField &f) { f.Type = TFieldType::Number; });
  }
  TEvidenceField AsFlag(std::string_view words = "true false") const {
    return With([&](TEvidenceField &f) { f.Type = TFieldType::Flag, f.Words = words; });
  }
  TEvidenceField AsFixed(std::string_view text) const {
    return With([&](TEvidenceField &f) { f.Type = TFieldType::Fixed, f.Words = text; });
  }
  TEvidenceField AsEscaped() const {
    return With([](TEvidenceField &f) { f.Escaped = true; });
  }
  TEvidenceField AsKey() const {
    return With([](TEvidenceField &f) { f.Key = true; });
  }
  TEvidenceField Rules(std::string_view keys) const {
    return With([&](TEvidenceField &f) { f.RuleKeys = keys; });
  }
  TEvidenceField Signed(std::string_view key, TSignatureText how = TSignatureText::Whole) const {
    return With([&](TEvidenceField &f) { f.SignatureKey = key, f.Signature = how; });
  }

  // RuleKeys one by one.
  std::vector<std::string_view> RuleKeyList() const;
  // A Flag field's word for the value; a Fixed field's text.
  std::string_view FlagWord(bool value) const;
  std::string_view FixedText() const { return Words; }

 private:
  template <class Change>
  TEvidenceField With(Change change) const {
    TEvidenceField copy = *this;
    change(copy);
    return copy;
  }
};

struct TEvidenceForm {
  std::string_view Name;   // the characteristic's name, e.g. "dhcp"
  std::string_view Title;  // a few words for listings, e.g. "DHCP request"
  std::vector<TEvidenceField> Fields;
  // Several values per device (one per identity), or only the latest.
  bool Repeats = false;
  // Values a device keeps; beyond it the oldest go.
  size_t MaxPerDevice = 1;
  // Bytes a field keeps; longer texts are cut (client texts are unbounded).
  size_t MaxFieldBytes = 4096;
  // A device's own sign of what it is: its first sighting asks the service
  // at once rather than waiting for the scans.
  bool Identifying = false;
  // The key its values are listed under in devices.jsonl; "" not listed
  // there on their own.
  std::string_view ReportKey;

  TEvidenceForm(std::string_view name, std::string_view title, std::vector<TEvidenceField> fields)
      : Name(name), Title(title), Fields(std::move(fields)) {}
  // Declaration helpers, as for fields.
  TEvidenceForm Repeating(size_t maxPerDevice) const {
    TEvidenceForm copy = *this;
    copy.Repeats = true;
    copy.MaxPerDevice = maxPerDevice;
    return copy;
  }
  TEvidenceForm FieldBytes(size_t maxBytes) const {
    TEvidenceForm copy = *this;
    copy.MaxFieldBytes = maxBytes;
    return copy;
  }
  TEvidenceForm AsIdentifying() const {
    TEvidenceForm copy = *this;
    copy.Identifying = true;
    return copy;
  }
  TEvidenceForm Reported(std::string_view key) const {
    TEvidenceForm copy = *this;
    copy.ReportKey = key;
    return copy;
  }

  // The field's position, or npos.
  static constexpr size_t npos = static_cast<size_t>(-1);
  size_t FieldIndex(std::string_view field) const;
  // True when a field is marked Key: values with the same key fields are one
  // value seen again (the newer replaces the older). Without key fields the
  // whole value is its identity.
  bool HasKeyFields() const;
};
