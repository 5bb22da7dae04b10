// CDP announcements: the fields read from version-2 frames, the walk's
// stopping rules and the capabilities text.
#include <gtest/gtest.h>

#include <string>

#include "packets/ScanCDP.h"
#include "tests/packets/PacketFactory.h"
#include "tests/packets/fixtures/Frames.h"

namespace {

constexpr size_t FirstTLV = 22 + 4;  // CDP body, then version, time-to-live, checksum

TEST(ScanCDPTest, ReadsEveryDescribingTLVOfASwitch) {
  auto packet = MakePacket(frames::CdpSwitch);
  std::optional<TCDPAnnouncement> announcement = ScanCDP(*packet);
  ASSERT_TRUE(announcement.has_value());
  EXPECT_EQ(announcement->DeviceId, "sw1.kvlab.test");
  EXPECT_EQ(announcement->RemotePort, "GigabitEthernet0/1");
  EXPECT_EQ(announcement->Capabilities, "CDP_CAP_SWITCH,CDP_CAP_IGMP");
  EXPECT_EQ(announcement->Version, "Lab IOS \\\"12.2\\\"\\nrelease");
  EXPECT_EQ(announcement->Platform, "cisco WS-C2960");
  EXPECT_EQ(announcement->NativeVlan, 10);
  EXPECT_EQ(announcement->ManagementAddress.ToString(), "198.18.1.2");
}

TEST(ScanCDPTest, HighCapabilitiesAreShownAsHex) {
  auto packet = MakePacket(frames::CdpCapabilitiesHigh);
  std::optional<TCDPAnnouncement> announcement = ScanCDP(*packet);
  ASSERT_TRUE(announcement.has_value());
  EXPECT_EQ(announcement->Capabilities, "0x00000200");
}

TEST(ScanCDPTest, AddressListSkipsNonIPv4EntriesByTheirOwnLengths) {
  auto packet = MakePacket(frames::CdpNonIPThenIPv4);
  std::optional<TCDPAnnouncement> announcement = ScanCDP(*packet);
  ASSERT_TRUE(announcement.has_value());
  EXPECT_EQ(announcement->ManagementAddress.ToString(), "198.18.1.3");
}

TEST(ScanCDPTest, OtherVersionsAndFramesWithoutCdpAreIgnored) {
  EXPECT_FALSE(ScanCDP(*MakePacket(frames::CdpVersion1)).has_value());
  EXPECT_FALSE(ScanCDP(*MakePacket(frames::CdpWrongSnapProtocol)).has_value());
  EXPECT_FALSE(ScanCDP(*MakePacket(frames::DhcpDiscoverLaptop)).has_value());
}

TEST(ScanCDPTest, ZeroLengthTLVEndsTheWalk) {
  std::vector<uint8_t> frame = Patched(Patched(frames::CdpSwitch, FirstTLV + 2, 0), FirstTLV + 3, 0);
  std::optional<TCDPAnnouncement> announcement = ScanCDP(*MakePacket(frame));
  ASSERT_TRUE(announcement.has_value());
  EXPECT_EQ(announcement->DeviceId, "");
  EXPECT_FALSE(announcement->ManagementAddress.IsSet());
}

TEST(ScanCDPTest, TLVRunningPastTheCaptureEndsTheWalkKeepingEarlierOnes) {
  // Device id (18 bytes) and the address list (17) fit; the port id is cut.
  std::vector<uint8_t> frame = Prefix(frames::CdpSwitch, FirstTLV + 18 + 17 + 10);
  std::optional<TCDPAnnouncement> announcement = ScanCDP(*MakePacket(frame));
  ASSERT_TRUE(announcement.has_value());
  EXPECT_EQ(announcement->DeviceId, "sw1.kvlab.test");
  EXPECT_EQ(announcement->ManagementAddress.ToString(), "198.18.1.2");
  EXPECT_EQ(announcement->RemotePort, "");
}

TEST(ScanCDPTest, AddressCountLargerThanTheListStopsAtItsEnd) {
  // The address list TLV starts after the 18-byte device id; its count is
  // the first value word. Claim 1000 entries where there is one.
  std::vector<uint8_t> frame = frames::CdpSwitch;
  const size_t count = FirstTLV + 18 + 4;
  frame.at(count + 2) = 0x03;
  frame.at(count + 3) = 0xE8;
  std::optional<TCDPAnnouncement> announcement = ScanCDP(*MakePacket(frame));
  ASSERT_TRUE(announcement.has_value());
  EXPECT_EQ(announcement->ManagementAddress.ToString(), "198.18.1.2");
  EXPECT_EQ(announcement->Platform, "cisco WS-C2960");
}

struct TCapabilitiesCase {
  const char *Name;
  uint32_t Value;
  const char *Text;
};

// gtest shows a case by its name, never by its bytes.
void PrintTo(const TCapabilitiesCase &c, std::ostream *out) { *out << c.Name; }

class CDPCapabilitiesTest : public testing::TestWithParam<TCapabilitiesCase> {};

TEST_P(CDPCapabilitiesTest, NamesBitsOrShowsHex) { EXPECT_EQ(CDPCapabilitiesText(GetParam().Value), GetParam().Text); }

INSTANTIATE_TEST_SUITE_P(
    Values, CDPCapabilitiesTest,
    testing::Values(TCapabilitiesCase{"NoBits", 0, ""}, TCapabilitiesCase{"Router", 0x01, "CDP_CAP_ROUTER"},
                    TCapabilitiesCase{"SwitchAndIgmp", 0x28, "CDP_CAP_SWITCH,CDP_CAP_IGMP"},
                    TCapabilitiesCase{"AllSevenNamedBits", 0x7F,
                                      "CDP_CAP_ROUTER,CDP_CAP_TRANSPARENT_BRIDGE,CDP_CAP_SOURCE_BRIDGE,CDP_CAP_SWITCH,"
                                      "CDP_CAP_HOST,CDP_CAP_IGMP,CDP_CAP_REPEATER"},
                    TCapabilitiesCase{"Bit7AsHex", 0x80, "0x00000080"},
                    TCapabilitiesCase{"Bit9AsHex", 0x200, "0x00000200"},
                    TCapabilitiesCase{"AllBitsAsHex", 0xFFFFFFFF, "0xFFFFFFFF"}),
    [](const testing::TestParamInfo<TCapabilitiesCase> &info) { return std::string(info.param.Name); });

}  // namespace
