/*
 * Turns a device's evidence list into titled sections for the detail view and gives every text its
 * display form. Arrange walks the vocabulary's forms in order. It reads each matching value as a
 * record of that form and keeps its non-empty, non-fixed fields, labelled by FieldLabel and
 * rendered by DisplayText. A value that does not read as a record falls back to its whole text.
 * DisplayText decodes the bytes with DecodeUtf8 and escapes controls, malformed bytes and
 * invisible formatting characters, so no text reaches the screen in raw form.
 */
#include "gui/EvidenceSections.h"

#include <cstdint>
#include <QStringList>
#include <optional>

#include "base/TollardUtils.h"
#include "evidence/EvidenceVocabulary.h"

namespace {

// The code point of the UTF-8 sequence at bytes[at] and its length, or
// nullopt when the bytes there are not a well-formed shortest sequence of a
// scalar value (a stray continuation byte, a cut or overlong sequence, a
// surrogate).
std::optional<std::pair<char32_t, size_t>> DecodeUtf8(const std::string &bytes, size_t at) {
  const auto byte = [&](size_t index) { return static_cast<uint8_t>(bytes[index]); };
  const uint8_t lead = byte(at);
  size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80)
    return std::make_pair(char32_t(lead), size_t(1));
  if ((lead & 0xE0) == 0xC0)
    length = 2, code = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0)
    length = 3, code = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0)
    length = 4, code = lead & 0x07;
  else
    return std::nullopt;
  // A lead byte that promises more bytes than remain fails here before any continuation is read;
  // for example, 0xE2 as the last byte.
  if (at + length > bytes.size())
    return std::nullopt;
  for (size_t index = 1; index < length; ++index) {
    if ((byte(at + index) & 0xC0) != 0x80)
      return std::nullopt;
    // Each continuation byte adds six bits: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
    code = (code << 6) | (byte(at + index) & 0x3F);
  }
  // The smallest code point each length may carry. 0xC0 0x80 decodes to 0 with length 2, which is
  // below 0x80, so this overlong form is refused; surrogates and values past 0x10FFFF are refused
  // too.
  static const char32_t Shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < Shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return std::nullopt;
  return std::make_pair(code, length);
}

// Characters that change how the text around them shows without showing
// themselves: C1 controls, direction marks and overrides, zero-width and
// other format characters, line and paragraph separators.
bool IsInvisibleControl(char32_t code) {
  // The C1 range and the two separators are caught by value; everything else goes by Qt's Unicode
  // category.
  if (code >= 0x80 && code <= 0x9F)
    return true;
  if (code == 0x2028 || code == 0x2029)
    return true;
  const QChar::Category category = QChar::category(code);
  return category == QChar::Other_Format || category == QChar::Other_Control;
}

void AppendByteEscape(QString &out, uint8_t byte) { out += QString::asprintf("\\x%02x", byte); }

QString RecordText(const TMultiTypeMapValue &value) { return TEvidenceSections::DisplayText(value.ToString(), false); }

}  // namespace

QString TEvidenceSections::FieldLabel(std::string_view name) {
  QString label = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  label.replace('_', ' ');
  return label;
}

QString TEvidenceSections::DisplayText(const std::string &text, bool escaped) {
  const std::string bytes = escaped ? UnescapedText(text) : text;
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  // A malformed byte advances by only one so that decoding picks up again at the next byte: 0xFF
  // 0x41 shows as \xff then A.
  for (size_t at = 0; at < bytes.size();) {
    const auto decoded = DecodeUtf8(bytes, at);
    if (!decoded) {
      AppendByteEscape(out, static_cast<uint8_t>(bytes[at]));
      ++at;
      continue;
    }
    const auto [code, length] = *decoded;
    at += length;
    switch (code) {
      // A backslash is doubled, so an escape written by this function cannot be mistaken for a
      // backslash already in the text.
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (code < 0x20 || code == 0x7F)
      AppendByteEscape(out, static_cast<uint8_t>(code));
    else if (IsInvisibleControl(code))
      out += QString::asprintf("\\u{%04X}", static_cast<unsigned>(code));
    else
      out += QString::fromUcs4(&code, 1);
  }
  return out;
}

std::vector<TEvidenceSections::TSection> TEvidenceSections::Arrange(const TNetworkDevice::TEvidenceList &evidence) {
  std::vector<TSection> sections;
  // Sections follow the vocabulary's order, not the evidence's; within a section, values keep the
  // evidence's order.
  for (const TEvidenceForm &form : TEvidenceVocabulary::All()) {
    TSection section{QString::fromUtf8(form.Name.data(), static_cast<qsizetype>(form.Name.size())),
                     QString::fromUtf8(form.Title.data(), static_cast<qsizetype>(form.Title.size())),
                     {}};
    for (const auto &[name, value] : evidence) {
      if (name != form.Name)
        continue;
      const std::optional<TEvidenceRecord> record = value.ToRecord(form);
      TValue shown;
      QStringList keys;
      // A value that does not read as a record of its form keeps its whole text under an empty
      // label.
      if (!record) {
        shown.Fields.push_back(TField{QString(), RecordText(value)});
      } else {
        for (size_t index = 0; index < form.Fields.size(); ++index) {
          const TEvidenceField &field = form.Fields[index];
          // Texts are read by the same index as the form's fields.
          const std::string &text = record->GetTexts()[index];
          // "open" beside every port says nothing the section title does not.
          if (text.empty() || field.Type == TFieldType::Fixed)
            continue;
          shown.Fields.push_back({FieldLabel(field.Name), DisplayText(text, field.Escaped)});
          if (field.Key)
            keys << shown.Fields.back().Text;
        }
      }
      // The summary joins the key fields' texts with two spaces, so keys "printer" and "631" give
      // "printer  631". With no key field shown, the first shown field's text is the summary.
      if (!shown.Fields.empty())
        shown.Summary = keys.isEmpty() ? shown.Fields.front().Text : keys.join("  ");
      if (!shown.Fields.empty())
        section.Values.push_back(std::move(shown));
    }
    // A form with no shown value yields no section.
    if (!section.Values.empty())
      sections.push_back(std::move(section));
  }
  // Names no form declares (an older engine's, a test's): their own text.
  for (const auto &[name, value] : evidence) {
    // Each unknown name's values go under a section titled by its own display text. Consecutive
    // values of the same unknown name share one section; the same name after a different one
    // starts a new section.
    if (TEvidenceVocabulary::Find(name) != nullptr)
      continue;
    const QString title = DisplayText(name, false);
    if (sections.empty() || sections.back().FormName != title ||
        TEvidenceVocabulary::Find(sections.back().FormName.toStdString()) != nullptr)
      sections.push_back(TSection{title, title, {}});
    TValue shown;
    shown.Fields.push_back(TField{QString(), RecordText(value)});
    shown.Summary = shown.Fields.front().Text;
    sections.back().Values.push_back(std::move(shown));
  }
  return sections;
}
