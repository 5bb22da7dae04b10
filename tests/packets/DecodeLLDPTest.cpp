// LLDP announcements: the fields of a switch's, a phone's and an access
// point's LLDPDU, whose device they describe, and the walk's stopping rules.
#include <gtest/gtest.h>

#include "packets/DecodeLLDP.h"
#include "tests/packets/FindingTestSupport.h"
#include "tests/packets/fixtures/Payloads.h"

namespace {

using Subject = TFrameFinding::TSubject;

const char *const Source = "02:6B:76:01:01:99";  // the frame's source, not a chassis id of the fixtures

// Puts the fixed source in front of DecodeLLDP, so it fits the bytes, length and findings form
// that Decoded calls.
void DecodeFromSource(const uint8_t *bytes, size_t length, TFrameFindings &out) {
  DecodeLLDP(bytes, length, TMacAddress(Source), out);
}

class DecodeLLDPTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeLLDPTest, GivesTheAnnouncedFields) {
  EXPECT_EQ(Described(Decoded(DecodeFromSource, *GetParam().Payload)), Described(GetParam().Findings));
}

// A finding is tied ByAddress to the source and its first IPv4 management address when one is
// announced, else ByMac to the source alone; control bytes and quotes in values come escaped.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodeLLDPTest,
    testing::Values(
        TDecodeCase{"Switch",
                    &payloads::LldpSwitch,
                    {TExpected("lldp", {{"chassis_id", "02:6b:76:01:01:02"},
                                        {"port_id", "gi1/0/7"},
                                        {"system_name", "sw1.kvlab.example"},
                                        {"system_description", "Lab Switch 24G, firmware 2.4.1\\r\\nbuild 88"},
                                        {"capabilities", "Bridge"},
                                        {"management_address", "198.18.1.2"}})
                         .About(Subject::ByAddress, Source, "198.18.1.2")}},
        // The first IPv4 management address, after an IPv6 one and before another.
        TDecodeCase{"IpPhone",
                    &payloads::LldpIpPhone,
                    {TExpected("lldp", {{"chassis_id", "198.18.1.40"},
                                        {"port_id", "02:6b:76:01:01:28"},
                                        {"system_name", "SEP026B76010128"},
                                        {"system_description", "IP Phone 8841 \\\"desk\\\", sip88xx.14-1"},
                                        {"capabilities", "Bridge, Telephone"},
                                        {"management_address", "198.18.1.40"}})
                         .About(Subject::ByAddress, Source, "198.18.1.40")}},
        TDecodeCase{"AccessPointWithoutManagementAddressIsItsSource",
                    &payloads::LldpAccessPointNoManagement,
                    {TExpected("lldp", {{"chassis_id", "ap-17"},
                                        {"port_id", "eth0"},
                                        {"system_name", "ap17"},
                                        {"capabilities", "WLAN Access Point, Router, bit 15"}})
                         .About(Subject::ByMac, Source)}},
        TDecodeCase{
            "ZeroLengthTLVsAreSteppedOver",
            &payloads::LldpZeroLengthTLVs,
            {TExpected("lldp", {{"chassis_id", "02:6b:76:01:01:03"}, {"system_description", "after empty ones"}})
                 .About(Subject::ByMac, Source)}},
        TDecodeCase{"TLVPastTheEndEndsTheWalkKeepingEarlierOnes",
                    &payloads::LldpTLVPastEnd,
                    {TExpected("lldp", {{"chassis_id", "02:6b:76:01:01:04"}, {"system_name", "sw4"}})
                         .About(Subject::ByMac, Source)}},
        TDecodeCase{
            "NoEndTLVReadsToTheEnd",
            &payloads::LldpNoEndTLV,
            {TExpected("lldp", {{"chassis_id", "02:6b:76:01:01:05"}, {"port_id", "port5"}, {"system_name", "sw5"}})
                 .About(Subject::ByMac, Source)}}),
    CaseName);

// With no field read there is no finding, not even an empty one.
TEST(DecodeLLDPOddTest, NothingFromAnEmptyLLDPDUOrOneThatEndsAtOnce) {
  EXPECT_TRUE(Decoded(DecodeFromSource, {}).empty());
  EXPECT_TRUE(Decoded(DecodeFromSource, {0x00, 0x00}).empty());
  // An End TLV first: the chassis id after it is not read.
  EXPECT_TRUE(Decoded(DecodeFromSource, {0x00, 0x00, 0x02, 0x04, 0x07, 'a', 'b', 'c'}).empty());
}

TEST(DecodeLLDPOddTest, IdsInOddFormsAreWrittenAsTheyCome) {
  // Chassis id of subtype MAC with 3 bytes; port id of subtype network
  // address with an unknown address family: the address bytes as text.
  const std::vector<uint8_t> lldpdu = {0x02, 0x04, 0x04, 0xAA, 0xBB, 0xCC, 0x04, 0x05, 0x04, 0x09, 'p', '\n', '1'};
  // The MAC-subtype bytes are written as lower-case hex joined by colons whatever their count, and
  // the newline in the port id comes escaped as \n.
  EXPECT_EQ(
      Described(Decoded(DecodeFromSource, lldpdu)),
      Described({TExpected("lldp", {{"chassis_id", "aa:bb:cc"}, {"port_id", "p\\n1"}}).About(Subject::ByMac, Source)}));
}

// The TLV header packs a 7-bit type and a 9-bit length into two bytes; worked: 511 >> 8 = 1 goes
// into the low bit of the first byte (0x0C | 1 = 0x0D), and the low eight bits, 0xFF, into the
// second.
TEST(DecodeLLDPOddTest, ALongSystemDescriptionIsCutToTheFormsBound) {
  std::vector<uint8_t> lldpdu = {0x0C, 0x00};  // system description, 0 bytes, then patched below
  const size_t length = 511;                   // the most 9 bits of length say
  lldpdu[0] |= static_cast<uint8_t>(length >> 8);
  lldpdu[1] = static_cast<uint8_t>(length);
  // The value is 511 double quotes, each escaped to two bytes.
  lldpdu.resize(2 + length, '"');
  TFrameFindings findings = Decoded(DecodeFromSource, lldpdu);
  ASSERT_EQ(findings.size(), 1u);
  const std::string &description = findings[0].Evidence.Get("system_description");
  // The escaped text stops at 512 bytes, which holds 256 of the 511 quotes.
  EXPECT_EQ(description.size(), 512u);  // 256 escaped quotes of 2 bytes each
  EXPECT_EQ(description.substr(0, 4), "\\\"\\\"");
}

struct TCapabilitiesCase {
  const char *Name;
  uint16_t Value;
  const char *Text;
};

void PrintTo(const TCapabilitiesCase &c, std::ostream *out) { *out << c.Name; }

class LLDPCapabilitiesTest : public testing::TestWithParam<TCapabilitiesCase> {};

// Each set bit gives its name, lowest bit first, joined by ", "; a bit with no name comes as "bit
// N".
TEST_P(LLDPCapabilitiesTest, NamesTheBitsLowestFirst) {
  EXPECT_EQ(LLDPCapabilitiesText(GetParam().Value), GetParam().Text);
}

// Worked: 0x003C sets bits 2 to 5, named in that order; 0x0080 is bit 7 and 0x0400 bit 10; 0x8800
// sets bits 11 and 15, both without names.
INSTANTIATE_TEST_SUITE_P(Values, LLDPCapabilitiesTest,
                         testing::Values(TCapabilitiesCase{"None", 0, ""}, TCapabilitiesCase{"Other", 0x0001, "Other"},
                                         TCapabilitiesCase{"BridgeRouterAccessPointTelephone", 0x003C,
                                                           "Bridge, WLAN Access Point, Router, Telephone"},
                                         TCapabilitiesCase{"StationOnly", 0x0080, "Station Only"},
                                         TCapabilitiesCase{"TwoPortMacRelay", 0x0400, "Two-port MAC Relay"},
                                         TCapabilitiesCase{"UnnamedBits", 0x8800, "bit 11, bit 15"}),
                         [](const testing::TestParamInfo<TCapabilitiesCase> &info) {
                           // The case's Name becomes its test name, so names must be unique and
                           // contain only letters and digits.
                           return std::string(info.param.Name);
                         });

}  // namespace
