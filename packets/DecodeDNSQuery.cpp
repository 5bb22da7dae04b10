/*
 * Turns a DNS query into looked-up-name findings: the message is parsed for questions only,
 * anything but a standard query is dropped, and each question name outside .arpa and .local is
 * lowered, deduplicated and passed to AddLookedUpName.
 */
#include "packets/DecodeDNSQuery.h"

#include <string>
#include <vector>

#include "packets/DNSMessage.h"
#include "packets/FindingTexts.h"

namespace {

// A query has one question in practice; more are read up to this bound.
constexpr size_t MaxQuestions = 16;

bool IsUnderOwnTree(const TDNSName &name) {
  // The root name has no labels, so it is not counted as under either tree and is kept.
  return !name.empty() && (EqualsIgnoringCase(name.back(), "arpa") || EqualsIgnoringCase(name.back(), "local"));
}

}  // namespace

void DecodeDNSQuery(const uint8_t *bytes, size_t length, TFrameFindings &out) {
  const TDNSMessage message(bytes, length, MaxQuestions, 0);
  if (!message.HasHeader() || message.IsResponse() || message.GetOpcode() != TDNSMessage::OpcodeQuery)
    return;
  std::vector<std::string> names;
  for (const TDNSQuestion &question : message.GetQuestions()) {
    if (IsUnderOwnTree(question.Name))
      continue;
    const std::string name = LowerAscii(TDNSMessage::NameText(question.Name));
    // Names are compared after lowering, so "Example.COM" and "example.com" count once.
    bool known = false;
    for (const std::string &seen : names)
      known = known || seen == name;
    if (known)
      continue;
    names.push_back(name);
    AddLookedUpName(name, "dns", out);
  }
}
