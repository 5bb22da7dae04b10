/*
 * Implements the shared text rules: client bytes become escaped evidence text, ASCII letters are
 * lowered or compared without case byte by byte, and a looked-up name is normalized and appended
 * as a finding, so every decoder that reports a name writes it in one form.
 */
#include "packets/FindingTexts.h"

#include <cstdint>

#include "base/TollardUtils.h"
#include "net/IPAddress.h"

std::string SaidText(std::string_view bytes) {
  return EscapeString(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char &c : lowered)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

// Compares in one pass without building lowered copies; bytes outside A to Z must match exactly.
bool EqualsIgnoringCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size())
    return false;
  for (size_t index = 0; index < left.size(); ++index) {
    char a = left[index];
    char b = right[index];
    if (a >= 'A' && a <= 'Z')
      a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z')
      b = static_cast<char>(b - 'A' + 'a');
    if (a != b)
      return false;
  }
  return true;
}

bool AddLookedUpName(std::string_view name, std::string_view source, TFrameFindings &out) {
  // Only one trailing dot is removed: "example.com." becomes "example.com", and "." becomes empty
  // and adds nothing.
  if (!name.empty() && name.back() == '.')
    name.remove_suffix(1);
  TIPAddress literal;
  if (name.empty() || TIPAddress::ParseDottedQuad(std::string(name), literal))
    return false;
  TEvidenceRecord record("looked_up_name");
  record.Set("name", SaidText(LowerAscii(name)));
  record.Set("source", SaidText(source));
  out.emplace_back(std::move(record));
  return true;
}
