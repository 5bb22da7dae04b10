// The registry of frame decoders: which decoder a frame selects (EtherType,
// LLC/SNAP protocol, UDP port at either end, TCP destination port, a payload
// test only when no port chose one), the bytes a payload decoder is given,
// and the engine's own decoders' findings on the fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packets/FrameDecoders.h"
#include "packets/Packet.h"
#include "tests/packets/PacketFactory.h"
#include "tests/packets/fixtures/Frames.h"

namespace {

// What the recording decoders saw, in order.
std::vector<std::string> Calls;
std::string LastPayload;

void Record(const char *name, TFrameFindings &out) {
  Calls.push_back(name);
  out.emplace_back(TEvidenceRecord("http_user_agent").Set("value", name));
}
void EtherTypeDecoder(const TPacket &, TFrameFindings &out) { Record("ethertype", out); }
void SnapDecoder(const TPacket &, TFrameFindings &out) { Record("snap", out); }
void UdpPacketDecoder(const TPacket &, TFrameFindings &out) { Record("udp-packet", out); }
void UdpPayloadDecoder(const uint8_t *bytes, size_t length, TFrameFindings &out) {
  LastPayload.assign(reinterpret_cast<const char *>(bytes), length);
  Record("udp-payload", out);
}
void TcpPayloadDecoder(const uint8_t *bytes, size_t length, TFrameFindings &out) {
  LastPayload.assign(reinterpret_cast<const char *>(bytes), length);
  Record("tcp-port", out);
}
void HeuristicDecoder(const uint8_t *, size_t, TFrameFindings &out) { Record("heuristic", out); }
bool LooksLikeHello(const uint8_t *bytes, size_t length) { return length >= 5 && bytes[0] == 'h'; }
bool NeverMatches(const uint8_t *, size_t) { return false; }

class FrameDecodersTest : public testing::Test {
 protected:
  void SetUp() override {
    Calls.clear();
    LastPayload.clear();
  }
  std::vector<std::string> Decode(const TFrameDecoders &registry, const std::vector<uint8_t> &frame) {
    TFrameFindings findings;
    registry.Decode(*MakePacket(frame), findings);
    EXPECT_EQ(findings.size(), Calls.size()) << "each call's finding is kept";
    return Calls;
  }
};

TEST_F(FrameDecodersTest, EtherTypeAndSnapSelectTheirDecoders) {
  TFrameDecoders registry;
  registry.OnEtherType(0x0806, &EtherTypeDecoder);
  registry.OnSnap(0x00000C, 0x2000, &SnapDecoder);
  EXPECT_EQ(Decode(registry, frames::ArpRequest), std::vector<std::string>{"ethertype"});
  Calls.clear();
  EXPECT_EQ(Decode(registry, frames::CdpSwitch), std::vector<std::string>{"snap"});
  Calls.clear();
  EXPECT_TRUE(Decode(registry, frames::CdpWrongSnapProtocol).empty()) << "another SNAP protocol";
  EXPECT_TRUE(Decode(registry, frames::TcpSynAck).empty());
}

// A UDP decoder hears both ends of a conversation (a question to the port
// and the answers from it); its payload ends with the IPv4 datagram.
TEST_F(FrameDecodersTest, UdpPortAtEitherEndSelectsItsDecoders) {
  TFrameDecoders registry;
  registry.OnUdpPort(53, &UdpPacketDecoder);     // destination of the fixture
  registry.OnUdpPort(5353, &UdpPayloadDecoder);  // its source
  registry.OnUdpPort(67, &UdpPacketDecoder);
  EXPECT_EQ(Decode(registry, frames::UdpDns), (std::vector<std::string>{"udp-packet", "udp-payload"}));
  EXPECT_EQ(LastPayload, std::string("\x12\x34", 2));
  // The same datagram followed by Ethernet padding: the padding is no payload.
  std::vector<uint8_t> padded = frames::UdpDns;
  padded.resize(60, 0);
  Calls.clear();
  Decode(registry, padded);
  EXPECT_EQ(LastPayload, std::string("\x12\x34", 2));
}

// TCP decoders are chosen by the destination port (a client's request);
// the payload tests are tried only when no port chose a decoder.
TEST_F(FrameDecodersTest, TcpDestinationPortFirstThenPayloadTests) {
  TFrameDecoders registry;
  registry.OnTcpPayload(&NeverMatches, &HeuristicDecoder);
  registry.OnTcpPayload(&LooksLikeHello, &HeuristicDecoder);
  EXPECT_EQ(Decode(registry, frames::TcpDataWithOptions), std::vector<std::string>{"heuristic"});
  Calls.clear();
  registry.OnTcpPort(40001, &TcpPayloadDecoder);  // the fixture's destination
  EXPECT_EQ(Decode(registry, frames::TcpDataWithOptions), std::vector<std::string>{"tcp-port"});
  EXPECT_EQ(LastPayload, "hello") << "after the TCP options, up to the datagram's end";
  Calls.clear();
  TFrameDecoders sourceOnly;
  sourceOnly.OnTcpPort(22, &TcpPayloadDecoder);  // the fixture's source port
  EXPECT_TRUE(Decode(sourceOnly, frames::TcpDataWithOptions).empty()) << "an answer is no request";
  EXPECT_TRUE(Decode(registry, frames::TcpSynAck).empty()) << "a segment without payload";
}

TEST_F(FrameDecodersTest, TruncatedTransportGivesNoPayload) {
  TFrameDecoders registry;
  registry.OnUdpPort(53, &UdpPayloadDecoder);
  EXPECT_TRUE(Decode(registry, Prefix(frames::UdpDns, 42)).empty()) << "the UDP header ends the capture";
  EXPECT_TRUE(Decode(registry, Prefix(frames::UdpDns, 40)).empty()) << "the UDP header is cut";
}

// The engine's registry: what every packet carries once it is made.
TEST(StandardFrameDecoders, DhcpAndCdpBecomeFindingsOfTheirDevices) {
  const auto dhcpPacket = MakePacket(frames::DhcpRequestWithClientIP);
  const TFrameFindings &dhcp = dhcpPacket->GetFindings();
  ASSERT_EQ(dhcp.size(), 1u);
  EXPECT_EQ(dhcp[0].Subject, TFrameFinding::TSubject::ByMac);
  EXPECT_EQ(dhcp[0].Mac.ToString(), "02:6B:76:01:01:14");
  EXPECT_EQ(dhcp[0].Address.ToString(), "198.18.1.5");
  EXPECT_EQ(dhcp[0].Evidence.GetForm().Name, "dhcp");
  EXPECT_EQ(dhcp[0].Evidence.Get("host_name"), "lap\\\"top") << "client text escaped";

  const auto cdpPacket = MakePacket(frames::CdpSwitch);
  const TFrameFindings &cdp = cdpPacket->GetFindings();
  ASSERT_EQ(cdp.size(), 1u);
  EXPECT_EQ(cdp[0].Subject, TFrameFinding::TSubject::ByAddress);
  EXPECT_EQ(cdp[0].Address.ToString(), "198.18.1.2");
  EXPECT_EQ(cdp[0].Evidence.Get("platform"), "cisco WS-C2960");
  EXPECT_EQ(cdp[0].Evidence.Get("remote_vlan"), "10");

  EXPECT_TRUE(MakePacket(frames::DhcpServerReplyToPort67)->GetFindings().empty()) << "not a client request";
  EXPECT_TRUE(MakePacket(frames::CdpVersion1)->GetFindings().empty());
  EXPECT_TRUE(MakePacket(frames::TcpSynAck)->GetFindings().empty());
}

// ARP and the datagram an ICMP unreachable quotes are decoded with the
// frame, once, for every receiver.
TEST(PacketDecoding, ArpAndQuotedDatagramsAreDecodedWithTheFrame) {
  const auto arp = MakePacket(frames::ArpRequest);
  ASSERT_TRUE(arp->GetARP().has_value());
  EXPECT_EQ(arp->GetARP()->SenderIP.ToString(), "198.18.1.20");
  EXPECT_FALSE(MakePacket(Prefix(frames::ArpRequest, 31))->GetARP().has_value()) << "sender fields cut";

  const auto port = MakePacket(frames::IcmpPortUnreachable);
  EXPECT_EQ(port->GetQuotedProtocol(), 17);
  EXPECT_EQ(port->GetQuotedUDPPort(), 161);
  const auto options = MakePacket(frames::IcmpPortUnreachableQuotedOptions);
  EXPECT_EQ(options->GetQuotedUDPPort(), 161) << "the UDP header after the quoted options";
  const auto cut =
      MakePacket(Prefix(frames::IcmpPortUnreachableQuotedOptions, frames::IcmpPortUnreachableQuotedOptions.size() - 2));
  EXPECT_EQ(cut->GetQuotedUDPPort(), -1) << "its UDP header not captured whole";
  EXPECT_EQ(MakePacket(frames::IcmpProtocolUnreachable)->GetQuotedProtocol(), 47);
  EXPECT_EQ(MakePacket(frames::IcmpEchoRequest)->GetQuotedProtocol(), -1);
}

}  // namespace
