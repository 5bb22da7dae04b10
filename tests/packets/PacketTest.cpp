// Frame decoding: one table row per decoding rule that matters, each on a
// real frame or a small edit of one.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "packets/Packet.h"
#include "tests/packets/PacketFactory.h"
#include "tests/packets/fixtures/Frames.h"

namespace {

// Offset value of a field the decoder did not locate.
constexpr size_t Absent = TPacket::NotLocated;

// One frame with every value the decoder is expected to read; in the rows, -1 as protocol goes
// with frames that are not IPv4 or whose IPv4 header is not read, and 0 with ports, flags and ICMP
// fields left unread.
struct TDecodeCase {
  const char *Name;
  std::vector<uint8_t> Frame;
  // The CDP rows read 127 here: a value this small is an 802.3 length rather than a type, and an
  // LLC header follows, whose SAPs are bytes 14 and 15.
  int EtherType;
  const char *SourceIP;
  const char *DestIP;
  int IPProtocol;
  int IPTotalLength;
  int SourcePort;
  int DestPort;
  int TCPFlags;
  int ICMPType;
  int ICMPCode;
  // Offsets count from the frame's first byte; Absent where nothing was located.
  size_t L4HeaderOffset;
  // UDP payloads start at 42, 34 plus the 8-byte UDP header; the offset may lie past the captured
  // bytes when a header length says so.
  size_t PayloadOffset;
  // Offset 22 in the CDP rows is 14 Ethernet bytes plus 3 LLC and 5 SNAP bytes; a 21-byte cut does
  // not locate it, a 22-byte one does.
  size_t CDPBodyOffset;
};

std::string CaseName(const testing::TestParamInfo<TDecodeCase> &info) { return info.param.Name; }

// gtest shows a case by its name, never by its bytes.
void PrintTo(const TDecodeCase &c, std::ostream *out) { *out << c.Name; }

class PacketDecodeTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(PacketDecodeTest, DecodesHeaderFields) {
  const TDecodeCase &expected = GetParam();
  auto packet = MakePacket(expected.Frame);
  // MakePacket captures the frame in full, so the captured length is the frame size.
  EXPECT_EQ(packet->GetCapLen(), static_cast<int>(expected.Frame.size()));
  EXPECT_EQ(packet->GetEtherType(), expected.EtherType);
  EXPECT_EQ(packet->GetSourceIP().ToString(), expected.SourceIP);
  EXPECT_EQ(packet->GetDestIP().ToString(), expected.DestIP);
  EXPECT_EQ(packet->GetIPProtocol(), expected.IPProtocol);
  // 40 for the SYN-ACK: 20 IPv4 bytes plus 20 TCP bytes.
  EXPECT_EQ(packet->GetIPTotalLength(), expected.IPTotalLength);
  EXPECT_EQ(packet->GetSourcePort(), expected.SourcePort);
  EXPECT_EQ(packet->GetDestPort(), expected.DestPort);
  EXPECT_EQ(packet->GetTCPFlags(), expected.TCPFlags);
  EXPECT_EQ(packet->GetICMPType(), expected.ICMPType);
  EXPECT_EQ(packet->GetICMPCode(), expected.ICMPCode);
  EXPECT_EQ(packet->GetL4HeaderOffset(), expected.L4HeaderOffset);
  EXPECT_EQ(packet->GetPayloadOffset(), expected.PayloadOffset);
  EXPECT_EQ(packet->GetCDPBodyOffset(), expected.CDPBodyOffset);
  // A located field points into the packet's own copy; a payload past the
  // captured bytes is never handed out as a pointer.
  const uint8_t *data = packet->GetData();
  const size_t capLen = expected.Frame.size();
  // Comparing with data plus the offset shows the pointer lies in the packet's own copy, not in
  // the case's frame.
  EXPECT_EQ(packet->GetL4Header(), expected.L4HeaderOffset == Absent ? nullptr : data + expected.L4HeaderOffset);
  // A payload starting exactly at the end of the capture still gets a pointer (the bare SYN-ACK:
  // offset 54 on 54 bytes); one past it gets null.
  EXPECT_EQ(packet->GetPayload(), expected.PayloadOffset == Absent || expected.PayloadOffset > capLen
                                      ? nullptr
                                      : data + expected.PayloadOffset);
  EXPECT_EQ(packet->GetCDPBody(), expected.CDPBodyOffset == Absent ? nullptr : data + expected.CDPBodyOffset);
}

// Several rows are cuts or one-byte edits of this frame.
const std::vector<uint8_t> &SynAck = frames::TcpSynAck;

// On SynAck the 14-byte Ethernet and 20-byte IPv4 headers put TCP at 34, and 20 TCP bytes put the
// payload at 54. Byte 14 holds the IPv4 header length (0x4F: 60 bytes, past a 40-byte cut), byte
// 23 the protocol, byte 46 the TCP data offset (0xF0: 60 bytes, payload at 34 + 60 = 94). With
// options the payload starts at 66, and total length 57 is 20 + 32 + 5.
INSTANTIATE_TEST_SUITE_P(Frames, PacketDecodeTest,
                         testing::Values(
                             // ARP is left to its consumer: no addresses, protocol "not IPv4".
                             TDecodeCase{"ArpRequest", frames::ArpRequest, 0x0806, "0.0.0.0", "0.0.0.0", -1, 0, 0, 0, 0,
                                         0, 0, Absent, Absent, Absent},
                             // The payload of a bare SYN-ACK is the end of the captured bytes.
                             TDecodeCase{"TcpSynAck", SynAck, 0x0800, "198.18.1.20", "198.18.1.10", 6, 40, 80, 40000,
                                         0x12, 0, 0, 34, 54, Absent},
                             TDecodeCase{"TcpDataOffsetCountsOptions", frames::TcpDataWithOptions, 0x0800,
                                         "198.18.1.20", "198.18.1.10", 6, 57, 22, 40001, 0x18, 0, 0, 34, 66, Absent},
                             // A header-only IPv4 frame of 34 bytes is not decoded at all ...
                             TDecodeCase{"Ipv4HeaderOnly34Bytes", Prefix(SynAck, 34), 0x0800, "0.0.0.0", "0.0.0.0", -1,
                                         0, 0, 0, 0, 0, 0, Absent, Absent, Absent},
                             // ... one byte more and addresses and protocol are read.
                             TDecodeCase{"Ipv4Header35Bytes", Prefix(SynAck, 35), 0x0800, "198.18.1.20", "198.18.1.10",
                                         6, 40, 0, 0, 0, 0, 0, 34, Absent, Absent},
                             TDecodeCase{"TcpHeaderOnly10BytesCaptured", Prefix(SynAck, 44), 0x0800, "198.18.1.20",
                                         "198.18.1.10", 6, 40, 0, 0, 0, 0, 0, 34, Absent, Absent},
                             TDecodeCase{"TcpHeaderExactly20BytesCaptured", Prefix(SynAck, 54), 0x0800, "198.18.1.20",
                                         "198.18.1.10", 6, 40, 80, 40000, 0x12, 0, 0, 34, 54, Absent},
                             // Header length 15 words on a 40-byte frame: options run past the capture.
                             TDecodeCase{"Ipv4OptionsPastCapture", Prefix(Patched(SynAck, 14, 0x4F), 40), 0x0800,
                                         "198.18.1.20", "198.18.1.10", 255, 0, 0, 0, 0, 0, 0, Absent, Absent, Absent},
                             // A corrupt TCP data offset puts the payload past the captured bytes.
                             TDecodeCase{"TcpDataOffsetPastCapture", Patched(SynAck, 46, 0xF0), 0x0800, "198.18.1.20",
                                         "198.18.1.10", 6, 40, 80, 40000, 0x12, 0, 0, 34, 94, Absent},
                             TDecodeCase{"UdpToDhcpServer", frames::DhcpDiscoverLaptop, 0x0800, "0.0.0.0",
                                         "255.255.255.255", 17, 311, 68, 67, 0, 0, 0, 34, 42, Absent},
                             TDecodeCase{"UdpHeader7BytesCaptured", Prefix(frames::UdpDns, 41), 0x0800, "198.18.2.30",
                                         "198.18.1.10", 17, 30, 0, 0, 0, 0, 0, 34, Absent, Absent},
                             TDecodeCase{"IcmpPortUnreachable", frames::IcmpPortUnreachable, 0x0800, "198.18.1.20",
                                         "198.18.1.10", 1, 56, 0, 0, 0, 3, 3, 34, 42, Absent},
                             TDecodeCase{"IcmpHeader7BytesCaptured", Prefix(frames::IcmpEchoRequest, 41), 0x0800,
                                         "198.18.1.20", "198.18.1.10", 1, 32, 0, 0, 0, 0, 0, 34, Absent, Absent},
                             // Other IPv4 protocols keep ports, flags and payload unset.
                             TDecodeCase{"OtherIpProtocol", Patched(SynAck, 23, 47), 0x0800, "198.18.1.20",
                                         "198.18.1.10", 47, 40, 0, 0, 0, 0, 0, 34, Absent, Absent},
                             TDecodeCase{"CdpInLlcSnap", frames::CdpSwitch, 127, "0.0.0.0", "0.0.0.0", -1, 0, 0, 0, 0,
                                         0, 0, Absent, Absent, 22},
                             TDecodeCase{"SnapProtocolNotCdp", frames::CdpWrongSnapProtocol, 127, "0.0.0.0", "0.0.0.0",
                                         -1, 0, 0, 0, 0, 0, 0, Absent, Absent, Absent},
                             TDecodeCase{"SnapHeaderCut", Prefix(frames::CdpSwitch, 21), 127, "0.0.0.0", "0.0.0.0", -1,
                                         0, 0, 0, 0, 0, 0, Absent, Absent, Absent},
                             TDecodeCase{"SnapHeaderOnly", Prefix(frames::CdpSwitch, 22), 127, "0.0.0.0", "0.0.0.0", -1,
                                         0, 0, 0, 0, 0, 0, Absent, Absent, 22},
                             // The SSAP 0xAB form is accepted as SNAP too; another SAP (0x42, spanning tree) is not.
                             TDecodeCase{"SnapWithSsapAB", Patched(frames::CdpSwitch, 15, 0xAB), 127, "0.0.0.0",
                                         "0.0.0.0", -1, 0, 0, 0, 0, 0, 0, Absent, Absent, 22},
                             TDecodeCase{"LlcNotSnap", Patched(Patched(frames::CdpSwitch, 14, 0x42), 15, 0x42), 127,
                                         "0.0.0.0", "0.0.0.0", -1, 0, 0, 0, 0, 0, 0, Absent, Absent, Absent},
                             TDecodeCase{"BareEthernetHeader", Prefix(frames::ArpRequest, 14), 0x0806, "0.0.0.0",
                                         "0.0.0.0", -1, 0, 0, 0, 0, 0, 0, Absent, Absent, Absent}),
                         CaseName);

// Thirteen bytes cannot hold the 14-byte Ethernet header; the constructor throws a runtime_error
// instead of giving a packet.
TEST(PacketTest, FrameShorterThanEthernetHeaderRaises) {
  std::vector<uint8_t> frame = Prefix(frames::ArpRequest, 13);
  // Only the captured length decides; the 60 bytes on the wire do not help.
  struct pcap_pkthdr header = CaptureHeader(frame.size(), 60);
  try {
    TPacket packet(&header, frame.data());
    FAIL() << "a 13-byte frame was accepted";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "packet is too short to contain an ethernet frame");
  }
}

TEST(PacketTest, KeepsCaptureHeaderAndBothHardwareAddresses) {
  std::vector<uint8_t> frame = Prefix(frames::TcpDataWithOptions, 60);
  // The captured 60 bytes and the 1514 on the wire are kept apart; the timestamp is
  // CaptureHeader's fixed one.
  struct pcap_pkthdr header = CaptureHeader(frame.size(), 1514);
  TPacket packet(&header, frame.data());
  EXPECT_EQ(packet.GetTimestampSec(), 1700000000);
  EXPECT_EQ(packet.GetTimestampUsec(), 250000);
  EXPECT_EQ(packet.GetCapLen(), 60);
  EXPECT_EQ(packet.GetLen(), 1514);
  EXPECT_EQ(packet.GetSourceMac().ToString(), "02:6B:76:01:01:14");
  EXPECT_EQ(packet.GetDestMac().ToString(), "02:6B:76:01:01:0A");
}

// The packet copies the frame when made, so zeroing the caller's buffer changes neither the
// decoded port nor the kept bytes.
TEST(PacketTest, OwnsACopyOfTheFrame) {
  std::vector<uint8_t> frame = frames::TcpSynAck;
  auto packet = MakePacket(frame);
  std::fill(frame.begin(), frame.end(), 0);  // the capture library reuses its buffer
  EXPECT_EQ(packet->GetSourcePort(), 80);
  EXPECT_NE(packet->GetData(), frame.data());
  // Byte 12 is the first EtherType byte, 0x08 of 0x0800.
  EXPECT_EQ(packet->GetData()[12], 0x08);
}

}  // namespace
