// The DNS message reader shared by the mDNS and DNS decoders: compressed
// names, the record data it reads, and the bounds of a name's walk.
#include <gtest/gtest.h>

#include "packets/DNSMessage.h"
#include "tests/packets/fixtures/Payloads.h"

namespace {

// The default bounds are high enough for each fixture here to be read whole; the bound test passes
// smaller ones.
TDNSMessage Read(const std::vector<uint8_t> &bytes, size_t maxQuestions = 64, size_t maxRecords = 256) {
  return TDNSMessage(bytes.data(), bytes.size(), maxQuestions, maxRecords);
}

TEST(DNSMessageTest, ReadsCompressedNamesAndTheDataOfEachType) {
  const TDNSMessage message = Read(payloads::MdnsChromecastAnswer);
  ASSERT_TRUE(message.HasHeader());
  EXPECT_TRUE(message.IsResponse());
  ASSERT_EQ(message.GetRecords().size(), 5u);
  const TDNSRecord &ptr = message.GetRecords()[0];
  // NameText joins the labels with dots and adds no trailing dot for the root.
  EXPECT_EQ(TDNSMessage::NameText(ptr.Name), "_googlecast._tcp.local");
  EXPECT_EQ(ptr.Type, TDNSMessage::TypePTR);
  EXPECT_EQ(TDNSMessage::NameText(ptr.Target), "Chromecast-Ultra-5f2a._googlecast._tcp.local");
  const TDNSRecord &txt = message.GetRecords()[1];
  // The class keeps its top bit; it is not stripped off on reading.
  EXPECT_EQ(txt.Class, 0x8001);
  EXPECT_EQ(txt.TTL, 4500u);
  // TXT data is split into its strings; a key with an empty value stays as "rm=".
  ASSERT_EQ(txt.Texts.size(), 12u);
  EXPECT_EQ(txt.Texts[2], "rm=");
  const TDNSRecord &srv = message.GetRecords()[2];
  EXPECT_EQ(srv.Port, 8009);
  EXPECT_EQ(TDNSMessage::NameText(srv.Target), "5f2a9c0e-aaaa-bbbb.local");
  const TDNSRecord &a = message.GetRecords()[3];
  EXPECT_EQ(a.Address.ToString(), "198.18.1.50");
  EXPECT_EQ(TDNSMessage::NameText(message.GetRecords()[4].Name), "50.1.18.198.in-addr.arpa");
}

TEST(DNSMessageTest, ReadsQuestionsAndStepsOverThoseBeyondTheBound) {
  const TDNSMessage all = Read(payloads::MdnsQuery);
  ASSERT_EQ(all.GetQuestions().size(), 5u);
  EXPECT_FALSE(all.IsResponse());
  EXPECT_EQ(all.GetQuestions()[1].Class, 0x8001);
  EXPECT_EQ(TDNSMessage::NameText(all.GetQuestions()[4].Name), "_GoogleCast._TCP.local");
  // With a bound of 2, the three other questions are still stepped over, so the record after them
  // is read from its right offset.
  const TDNSMessage two = Read(payloads::MdnsQuery, 2, 8);
  EXPECT_EQ(two.GetQuestions().size(), 2u);
  ASSERT_EQ(two.GetRecords().size(), 1u);  // the known answer after all five questions
  EXPECT_EQ(TDNSMessage::NameText(two.GetRecords()[0].Target), "Kitchen._airplay._tcp.local");
}

// A pointer loop ends the walk but keeps the entry read before it; a name over its bound drops its
// question while the header stays read.
TEST(DNSMessageTest, APointerLoopOrANameOverItsBoundEndsTheWalk) {
  EXPECT_EQ(Read(payloads::MdnsCompressionLoop).GetRecords().size(), 1u);
  EXPECT_EQ(Read(payloads::DnsQueryCompressionLoop).GetQuestions().size(), 1u);
  const TDNSMessage longName = Read(payloads::DnsQueryLongName);
  EXPECT_TRUE(longName.HasHeader());
  EXPECT_TRUE(longName.GetQuestions().empty());
}

// A bad name inside one record's data empties only that Target; the record itself and those after
// it stay.
TEST(DNSMessageTest, ABrokenNameInRecordDataLosesOnlyThatData) {
  const TDNSMessage message = Read(payloads::MdnsPointerPastEnd);
  ASSERT_EQ(message.GetRecords().size(), 3u);
  EXPECT_TRUE(message.GetRecords()[1].Target.empty());
  EXPECT_EQ(TDNSMessage::NameText(message.GetRecords()[2].Target), "Third._ipp._tcp.local");
}

struct TNameCase {
  const char *Name;
  std::vector<uint8_t> Bytes;  // after a 12-byte header of zeros; the name starts at 12
  // Whether ReadName must succeed on these bytes.
  bool Read;
  // The expected text, or null to skip the text check when only success matters.
  const char *Text;
};

void PrintTo(const TNameCase &c, std::ostream *out) { *out << c.Name; }

class DNSNameTest : public testing::TestWithParam<TNameCase> {};

TEST_P(DNSNameTest, ReadsOrRefusesTheName) {
  std::vector<uint8_t> bytes(12, 0);
  bytes.insert(bytes.end(), GetParam().Bytes.begin(), GetParam().Bytes.end());
  // The zeroed header counts and zero bounds leave the constructor nothing to read, so only
  // ReadName walks the name.
  const TDNSMessage message(bytes.data(), bytes.size(), 0, 0);
  TDNSName name;
  // ReadName sets this to the offset just past the name.
  size_t next = 0;
  ASSERT_EQ(message.ReadName(12, name, next), GetParam().Read);
  if (GetParam().Read && GetParam().Text != nullptr) {
    EXPECT_EQ(TDNSMessage::NameText(name), GetParam().Text);
  }
}

// count labels, the last of lastLength bytes and the others of length: in
// its uncompressed form 1 + length bytes per label and 1 for the root.
std::vector<uint8_t> Labels(size_t count, uint8_t length, uint8_t lastLength) {
  std::vector<uint8_t> bytes;
  for (size_t index = 0; index < count; ++index) {
    // Worked: Labels(2, 1, 2) gives {1, 'a', 2, 'a', 'a', 0}.
    bytes.push_back(index + 1 == count ? lastLength : length);
    bytes.insert(bytes.end(), index + 1 == count ? lastLength : length, 'a');
  }
  bytes.push_back(0);
  return bytes;
}

// Labels(4, 63, 62) is 3 * 64 + 63 + 1 = 256 bytes, one past the 255 that NameOf255Bytes reaches;
// pointer offsets count from the message start, where the name begins at 12.
INSTANTIATE_TEST_SUITE_P(
    Names, DNSNameTest,
    testing::Values(TNameCase{"Root", {0}, true, ""}, TNameCase{"TwoLabels", {1, 'a', 2, 'b', 'c', 0}, true, "a.bc"},
                    TNameCase{"LabelThenPointer", {1, 'b', 0xC0, 16, 1, 'a', 0}, true, "b.a"},
                    TNameCase{"PointerToItself", {0xC0, 12}, false, ""},
                    TNameCase{"TwoPointersInALoop", {0xC0, 14, 0xC0, 12}, false, ""},
                    TNameCase{"PointerPastTheEnd", {0xC0, 200}, false, ""},
                    TNameCase{"PointerCutAfterItsFirstByte", {1, 'a', 0xC0}, false, ""},
                    TNameCase{"LabelPastTheEnd", {5, 'a', 'b'}, false, ""},
                    TNameCase{"NoRootLabel", {1, 'a'}, false, ""},
                    TNameCase{"ExtendedLabelType", {0x41, 'a', 0}, false, ""},
                    TNameCase{"NameOf255Bytes", Labels(4, 63, 61), true, nullptr},  // 3 * 64 + 62 + 1
                    TNameCase{"NameOf256Bytes", Labels(4, 63, 62), false, ""}),
    [](const testing::TestParamInfo<TNameCase> &info) { return std::string(info.param.Name); });

}  // namespace
