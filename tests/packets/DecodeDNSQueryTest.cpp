// The names in DNS queries: each question once, in lower case, without the
// reverse and .local trees; nothing from responses or broken names.
#include <gtest/gtest.h>

#include "packets/DecodeDNSQuery.h"
#include "tests/packets/FindingTestSupport.h"
#include "tests/packets/fixtures/Payloads.h"

namespace {

TExpected LookedUp(std::string name) { return TExpected("looked_up_name", {{"name", name}, {"source", "dns"}}); }

class DecodeDNSQueryTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeDNSQueryTest, GivesTheQuestionNames) {
  EXPECT_EQ(Described(Decoded(DecodeDNSQuery, *GetParam().Payload)), Described(GetParam().Findings));
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodeDNSQueryTest,
    testing::Values(
        TDecodeCase{"TwoQuestions",
                    &payloads::DnsQueryTwoQuestions,
                    {LookedUp("time.vendor-cloud.example"), LookedUp("api.vendor-cloud.example")}},
        TDecodeCase{"ReverseAndLocalNamesLeftOut", &payloads::DnsQueryOwnTrees, {LookedUp("updates.example.net")}},
        TDecodeCase{"ResponseGivesNothing", &payloads::DnsResponse, {}},
        TDecodeCase{"NameOverItsBoundGivesNothing", &payloads::DnsQueryLongName, {}},
        TDecodeCase{
            "CompressionLoopKeepsTheQuestionBefore", &payloads::DnsQueryCompressionLoop, {LookedUp("first.example")}},
        // mDNS questions are all under .local.
        TDecodeCase{"MdnsQueryGivesNothing", &payloads::MdnsQuery, {}}),
    CaseName);

TEST(DecodeDNSQueryOddTest, OtherOpcodesAndShortMessagesGiveNothing) {
  std::vector<uint8_t> update = payloads::DnsQueryTwoQuestions;
  update[2] = 0x28;  // opcode 5, UPDATE: its "questions" are zones
  EXPECT_TRUE(Decoded(DecodeDNSQuery, update).empty());
  EXPECT_TRUE(Decoded(DecodeDNSQuery, {0x12, 0x34}).empty());
}

TEST(DecodeDNSQueryOddTest, LabelBytesAreEscaped) {
  // One question: "a\"b\x01.example", type A.
  const std::vector<uint8_t> query = {0,   1, 1, 0,   0,   1,   0,   0,   0,   0,   0, 0, 4, 'a', '"',
                                      'B', 1, 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 1, 0,   1};
  EXPECT_EQ(Described(Decoded(DecodeDNSQuery, query)), Described({LookedUp("a\\\"b\\x01.example")}));
}

}  // namespace
