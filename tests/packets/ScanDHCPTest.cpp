// DHCP client requests: what is read from each kind of message, and which
// messages are refused with which debug line.
#include <gtest/gtest.h>

#include "packets/ScanDHCP.h"
#include "tests/packets/PacketFactory.h"
#include "tests/packets/fixtures/Frames.h"
#include "tests/common/LogCapture.h"

namespace {

constexpr size_t DHCPStart = 42;  // Ethernet, IPv4 without options, UDP

struct TVerdictCase {
  const char *Name;
  std::vector<uint8_t> Frame;
  TDHCPVerdict Verdict;
  const char *DebugLine;  // written by ScanDHCP after "DHCP: received packet"
};

// gtest shows a case by its name, never by its bytes.
void PrintTo(const TVerdictCase &c, std::ostream *out) { *out << c.Name; }

class DHCPVerdictTest : public testing::TestWithParam<TVerdictCase> {};

TEST_P(DHCPVerdictTest, RefusesWhatIsNotAClientRequest) {
  auto packet = MakePacket(GetParam().Frame);
  TDHCPRequest request;
  EXPECT_EQ(ReadDHCPRequest(*packet, request), GetParam().Verdict);

  TLogCapture log(DEBUG_DHCP);
  EXPECT_FALSE(ScanDHCP(*packet).has_value());
  EXPECT_EQ(log.Count("DHCP: received packet"), 1u);
  EXPECT_EQ(log.Count(GetParam().DebugLine), 1u) << log.Text();
}

const std::vector<uint8_t> &Laptop = frames::DhcpDiscoverLaptop;

INSTANTIATE_TEST_SUITE_P(
    Messages, DHCPVerdictTest,
    testing::Values(TVerdictCase{"ServerReply", frames::DhcpServerReplyToPort67, TDHCPVerdict::NotRequest,
                                 "DHCP: ignoring packet: unhandled operation type"},
                    TVerdictCase{"PlainBootp", frames::BootpRequest, TDHCPVerdict::NotDHCP,
                                 "DHCP: ignoring packet: not a DHCP packet (is BOOTP)"},
                    TVerdictCase{"TokenRingClient", Patched(Laptop, DHCPStart + 1, 6), TDHCPVerdict::NotEthernet,
                                 "DHCP: ignoring packet: not an ethernet device"},
                    // 239 bytes of message: one short of the fixed part.
                    TVerdictCase{"FixedPartCut", Prefix(Laptop, DHCPStart + 239), TDHCPVerdict::TooShort,
                                 "DHCP: ignoring packet: too short"},
                    // Fixed part captured, but not the whole datagram the IPv4 header announces.
                    TVerdictCase{"DatagramCut", Prefix(Laptop, Laptop.size() - 1), TDHCPVerdict::TooShort,
                                 "DHCP: ignoring packet: too short"},
                    TVerdictCase{"NoUdpHeader", Prefix(Laptop, 40), TDHCPVerdict::TooShort,
                                 "DHCP: ignoring packet: too short"}),
    [](const testing::TestParamInfo<TVerdictCase> &info) { return std::string(info.param.Name); });

TEST(ScanDHCPTest, ReadsHostNameVendorClassAndParameterList) {
  auto packet = MakePacket(frames::DhcpDiscoverLaptop);
  std::optional<TDHCPRequest> request = ScanDHCP(*packet);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->ClientMac.ToString(), "02:6B:76:01:01:14");
  EXPECT_EQ(request->ClientIP.ToString(), "0.0.0.0");
  EXPECT_EQ(request->HostName, "laptop1");
  EXPECT_EQ(request->VendorClass, "vendorA");
  EXPECT_EQ(request->ParamRequestList, "1,15,3,6,44,46,47,31,33,43");
}

TEST(ScanDHCPTest, ClientAddressKeepsItsByteOrder) {
  auto packet = MakePacket(frames::DhcpRequestWithClientIP);
  std::optional<TDHCPRequest> request = ScanDHCP(*packet);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->ClientIP.ToString(), "198.18.1.5");
  EXPECT_EQ(request->HostName, "lap\"top");  // raw here; escaping is the evidence's business
  EXPECT_EQ(request->ParamRequestList, "");
}

TEST(ScanDHCPTest, OptionRunningPastTheMessageEndsTheWalkKeepingWhatCameBefore) {
  auto packet = MakePacket(frames::DhcpOptionOverrun);
  std::optional<TDHCPRequest> request = ScanDHCP(*packet);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->HostName, "early");
  EXPECT_EQ(request->VendorClass, "");
}

TEST(ScanDHCPTest, EthernetPaddingAfterTheDatagramIsNotReadAsOptions) {
  // Drop the end option and announce a datagram one byte shorter; what
  // follows it in the frame (here: a vendor-class option) is padding.
  std::vector<uint8_t> frame = frames::DhcpDiscoverLaptop;
  ASSERT_EQ(frame.back(), 0xFF);
  frame.back() = 0;  // pad
  frame.insert(frame.end(), {60, 3, 'b', 'a', 'd'});
  auto packet = MakePacket(frame);
  std::optional<TDHCPRequest> request = ScanDHCP(*packet);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->VendorClass, "vendorA");
}

TEST(ScanDHCPTest, LaterHostNameReplacesEarlierAndPadsAreSkipped) {
  std::vector<uint8_t> frame = frames::DhcpDiscoverLaptop;
  // Replace the end option by: pad, host name "b", end; then fix both lengths.
  frame.pop_back();
  frame.insert(frame.end(), {0, 12, 1, 'b', 255});
  const uint16_t ipLength = static_cast<uint16_t>(frame.size() - 14);
  frame[16] = static_cast<uint8_t>(ipLength >> 8);
  frame[17] = static_cast<uint8_t>(ipLength);
  auto packet = MakePacket(frame);
  std::optional<TDHCPRequest> request = ScanDHCP(*packet);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->HostName, "b");
  EXPECT_EQ(request->VendorClass, "vendorA");
}

TEST(ScanDHCPTest, EvidenceLineShowsRawValues) {
  auto packet = MakePacket(frames::DhcpRequestWithClientIP);
  std::optional<TDHCPRequest> request = ScanDHCP(*packet);
  ASSERT_TRUE(request.has_value());
  TLogCapture log(DEBUG_DHCP);
  LogDHCPEvidence(*request);
  EXPECT_EQ(log.Count("DHCP: Adding evidence to 02:6B:76:01:01:14: VendorClass= HostName=lap\"top ParamRequestList="),
            1u)
      << log.Text();
}

}  // namespace
