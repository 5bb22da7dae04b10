// Decode-then-compare for the decoders that report findings: a finding is
// written as one line (subject, MAC, address, form and every field of the
// form, empty ones included), so a whole list compares at once and a
// failure shows the fields that differ.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "packets/FrameFinding.h"

using TDecoder = void (*)(const uint8_t *bytes, size_t length, TFrameFindings &out);

inline const char *SubjectName(TFrameFinding::TSubject subject) {
  switch (subject) {
    case TFrameFinding::TSubject::Sender: return "Sender";
    case TFrameFinding::TSubject::ByMac: return "ByMac";
    case TFrameFinding::TSubject::ByAddress: return "ByAddress";
  }
  return "?";
}

inline std::string Described(const TFrameFinding &finding) {
  std::string text = SubjectName(finding.Subject);
  if (finding.Subject != TFrameFinding::TSubject::Sender)
    text += " " + finding.Mac.ToString() + " " + finding.Address.ToString();
  const TEvidenceRecord &record = finding.Evidence;
  text += " " + std::string(record.GetForm().Name) + " {";
  for (size_t index = 0; index < record.GetTexts().size(); ++index)
    text += (index == 0 ? "" : ", ") + std::string(record.GetForm().Fields[index].Name) + "=\"" +
            record.GetTexts()[index] + "\"";
  return text + "}";
}

inline std::vector<std::string> Described(const TFrameFindings &findings) {
  std::vector<std::string> lines;
  for (const TFrameFinding &finding : findings)
    lines.push_back(Described(finding));
  return lines;
}

// The finding a test expects: fields not named are expected empty.
struct TExpected {
  TFrameFinding::TSubject Subject = TFrameFinding::TSubject::Sender;
  std::string Mac;      // ByMac, ByAddress
  std::string Address;  // ByAddress
  const char *Form;
  std::vector<std::pair<const char *, std::string>> Fields;

  TExpected(const char *form, std::initializer_list<std::pair<const char *, std::string>> fields)
      : Form(form), Fields(fields) {}
  TExpected About(TFrameFinding::TSubject subject, std::string mac, std::string address = "0.0.0.0") const {
    TExpected copy = *this;
    copy.Subject = subject;
    copy.Mac = std::move(mac);
    copy.Address = std::move(address);
    return copy;
  }
};

inline TIPAddress Dotted(const std::string &text) {
  TIPAddress address;
  EXPECT_TRUE(TIPAddress::ParseDottedQuad(text, address)) << text;
  return address;
}

inline std::vector<std::string> Described(const std::vector<TExpected> &expected) {
  std::vector<std::string> lines;
  for (const TExpected &one : expected) {
    TEvidenceRecord record(one.Form);
    for (const auto &[field, text] : one.Fields)
      record.Set(field, text);
    if (one.Subject == TFrameFinding::TSubject::Sender)
      lines.push_back(Described(TFrameFinding(std::move(record))));
    else
      lines.push_back(
          Described(TFrameFinding(one.Subject, TMacAddress(one.Mac), Dotted(one.Address), std::move(record))));
  }
  return lines;
}

inline TFrameFindings Decoded(TDecoder decode, const std::vector<uint8_t> &bytes) {
  TFrameFindings findings;
  decode(bytes.data(), bytes.size(), findings);
  return findings;
}

// A table case: a named payload and the findings its decoder gives.
struct TDecodeCase {
  const char *Name;
  const std::vector<uint8_t> *Payload;
  std::vector<TExpected> Findings;
};

// gtest shows a case by its name, never by its bytes.
inline void PrintTo(const TDecodeCase &c, std::ostream *out) { *out << c.Name; }

inline std::string CaseName(const testing::TestParamInfo<TDecodeCase> &info) { return info.param.Name; }
