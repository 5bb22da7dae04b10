// The evidence vocabulary on its own: every declaration is usable by every
// consumer, and a record keeps its form's bounds without breaking the
// escaped form of client text.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/TollardUtils.h"
#include "evidence/EvidenceRecord.h"
#include "evidence/EvidenceVocabulary.h"

// Walks every declared form and checks the rules each consumer relies on. Find must return the
// very object listed by All, compared by pointer. A form repeats exactly when it may keep more
// than one value per device. Field names are unique within a form, and fixed fields have text.
// Report keys are unique across forms.
TEST(EvidenceVocabularyTest, EveryFormIsFoundByNameAndIsUsable) {
  std::set<std::string_view> reportKeys;
  for (const TEvidenceForm &form : TEvidenceVocabulary::All()) {
    SCOPED_TRACE(std::string(form.Name));
    EXPECT_EQ(TEvidenceVocabulary::Find(form.Name), &form);
    EXPECT_FALSE(form.Title.empty());
    ASSERT_FALSE(form.Fields.empty());
    EXPECT_GE(form.MaxPerDevice, 1u);
    EXPECT_EQ(form.Repeats, form.MaxPerDevice > 1) << "a repeating form keeps more than one value";
    std::set<std::string_view> names;
    for (const TEvidenceField &field : form.Fields) {
      EXPECT_TRUE(names.insert(field.Name).second) << "field named twice: " << field.Name;
      // Comparing the two booleans checks both directions at once: None goes with an empty key,
      // and any other signature kind goes with a non-empty key.
      EXPECT_EQ(field.Signature == TSignatureText::None, field.SignatureKey.empty()) << field.Name;
      for (std::string_view key : field.RuleKeyList()) {
        EXPECT_EQ(key.find_first_of(" \t"), std::string_view::npos);
      }
      if (field.Type == TFieldType::Fixed) {
        EXPECT_FALSE(field.FixedText().empty()) << field.Name;
      }
    }
    // Empty report keys are left out of the uniqueness check, so any number of forms may have
    // none.
    if (!form.ReportKey.empty()) {
      EXPECT_TRUE(reportKeys.insert(form.ReportKey).second) << "report key used twice";
    }
  }
  EXPECT_EQ(TEvidenceVocabulary::Find("no_such_form"), nullptr);
}

TEST(EvidenceVocabularyTest, FlagAndFixedFieldsHaveTheirWords) {
  const TEvidenceForm *scan = TEvidenceVocabulary::Find("scan_status");
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(scan->Fields[1].FlagWord(true), "completed");
  EXPECT_EQ(scan->Fields[1].FlagWord(false), "pending");
  const TEvidenceForm *promiscuous = TEvidenceVocabulary::Find("promiscuous");
  EXPECT_EQ(promiscuous->Fields[0].FlagWord(true), "true");
  EXPECT_EQ(TEvidenceVocabulary::Find("tcp_port")->Fields[1].FixedText(), "open");
}

// Set returns the record itself, which lets the calls chain. Get answers an empty string for an
// unknown field, while Set and the constructor throw std::invalid_argument for unknown names.
TEST(EvidenceRecordTest, FieldsAreSetByNameAndIdentityFollowsTheKeyFields) {
  TEvidenceRecord a("mdns"), b("mdns");
  a.Set("role", "announce").Set("service", "_ipp._tcp").Set("instance", "Office").Set("model", "ty=A");
  b.Set("role", "announce").Set("service", "_ipp._tcp").Set("instance", "Office").Set("model", "ty=B");
  // The model values differ between a and b, so model cannot be one of the mdns key fields;
  // instance is one, as the next check shows.
  EXPECT_TRUE(a.SameIdentity(b)) << "same service and instance, newer TXT";
  b.Set("instance", "Hall");
  EXPECT_FALSE(a.SameIdentity(b));
  EXPECT_EQ(a.Get("model"), "ty=A");
  EXPECT_EQ(a.Get("no_such_field"), "");
  EXPECT_EQ(a.ToString(), "role:announce, service:_ipp._tcp, instance:Office, model:ty=A");
  EXPECT_THROW(a.Set("no_such_field", "x"), std::invalid_argument);
  EXPECT_THROW(TEvidenceRecord("no_such_form"), std::invalid_argument);
  // A form without key fields: the whole value is its identity.
  TEvidenceRecord c("dhcp"), d("dhcp");
  c.Set("host_name", "plug");
  d.Set("host_name", "plug");
  // dhcp has no key fields, so every field counts: setting vendor_class on d alone makes the two
  // records differ.
  EXPECT_TRUE(c.SameIdentity(d));
  d.Set("vendor_class", "udhcp");
  EXPECT_FALSE(c.SameIdentity(d));
}

// The bound is read from the form; a value 100 bytes over it is stored at exactly the bound, since
// plain letters hold no escape sequence that could shorten the cut.
TEST(EvidenceRecordTest, LongTextsAreCutToTheFormsBound) {
  TEvidenceRecord record("looked_up_name");
  const size_t bound = record.GetForm().MaxFieldBytes;
  record.Set("name", std::string(bound + 100, 'a'));
  EXPECT_EQ(record.Get("name").size(), bound);
}

// Whatever the bytes and wherever the bound falls, a cut escaped text is a
// whole number of escape sequences: it reads back as a prefix of the bytes.
TEST(EvidenceRecordTest, CutNeverSplitsAnEscapeSequence) {
  // A fixed seed draws the same 300 strings on every run, so a failing bound can be reproduced.
  std::mt19937 random(20261214);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(1 + random() % 40, '\0');
    for (char &byte : bytes)
      byte = static_cast<char>(random() % 256);
    const std::string escaped = EscapeString(bytes);
    // Every bound from zero up to and including the full escaped length is tried.
    for (size_t bound = 0; bound <= escaped.size(); ++bound) {
      const std::string cut = TEvidenceRecord::Cut(escaped, bound, true);
      ASSERT_LE(cut.size(), bound);
      ASSERT_EQ(escaped.compare(0, cut.size(), cut), 0);
      const std::string back = UnescapedText(cut);
      ASSERT_EQ(bytes.compare(0, back.size(), back), 0) << "bound " << bound << " of \"" << escaped << "\"";
      // Example: a\x41b cut at 3 must drop the partial \x and keep only a, and 1 + 4 >= 3 holds; a
      // longer shortfall would mean more than one sequence was lost.
      ASSERT_GE(cut.size() + 4, std::min(bound, escaped.size())) << "cut no more than one escape early";
    }
  }
  // With false the same text is cut at exactly 3 characters, even inside the sequence.
  EXPECT_EQ(TEvidenceRecord::Cut("a\\x41b", 3, false), "a\\x");  // plain text is cut anywhere
}
