// Every prefix of every fixture, as a capture with that snapshot length would
// deliver it, goes through the decoder and both readers. Each prefix is its
// own exact-size allocation, so under ASan any read past the captured bytes
// fails the test.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "packets/ScanCDP.h"
#include "packets/ScanDHCP.h"
#include "tests/packets/PacketFactory.h"
#include "tests/packets/fixtures/Frames.h"

namespace {

const std::pair<const char *, const std::vector<uint8_t> *> Fixtures[] = {
    {"ArpRequest", &frames::ArpRequest},
    {"TcpSynAck", &frames::TcpSynAck},
    {"TcpDataWithOptions", &frames::TcpDataWithOptions},
    {"UdpDns", &frames::UdpDns},
    {"IcmpPortUnreachable", &frames::IcmpPortUnreachable},
    {"IcmpPortUnreachableQuotedOptions", &frames::IcmpPortUnreachableQuotedOptions},
    {"IcmpProtocolUnreachable", &frames::IcmpProtocolUnreachable},
    {"IcmpEchoRequest", &frames::IcmpEchoRequest},
    {"DhcpDiscoverLaptop", &frames::DhcpDiscoverLaptop},
    {"DhcpRequestWithClientIP", &frames::DhcpRequestWithClientIP},
    {"DhcpServerReplyToPort67", &frames::DhcpServerReplyToPort67},
    {"BootpRequest", &frames::BootpRequest},
    {"DhcpOptionOverrun", &frames::DhcpOptionOverrun},
    {"CdpSwitch", &frames::CdpSwitch},
    {"CdpCapabilitiesHigh", &frames::CdpCapabilitiesHigh},
    {"CdpNonIPThenIPv4", &frames::CdpNonIPThenIPv4},
    {"CdpVersion1", &frames::CdpVersion1},
    {"CdpWrongSnapProtocol", &frames::CdpWrongSnapProtocol},
};

// Decodes one prefix; false when it was refused as too short.
bool DecodeAndRead(const std::vector<uint8_t> &prefix, size_t wireLength) {
  // A fresh heap buffer of exactly the prefix's size, so ASan sees its end.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(prefix.size(), 1)]);
  std::copy(prefix.begin(), prefix.end(), exact.get());
  struct pcap_pkthdr header = CaptureHeader(prefix.size(), wireLength);
  try {
    TPacket packet(&header, exact.get());
    TDHCPRequest request;
    ReadDHCPRequest(packet, request);
    ScanCDP(packet);
    return true;
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "packet is too short to contain an ethernet frame");
    return false;
  }
}

TEST(TruncationSweepTest, EveryPrefixOfEveryFixtureDecodesWithinItsBytes) {
  for (const auto &[name, frame] : Fixtures) {
    for (size_t length = 0; length <= frame->size(); ++length) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
      EXPECT_EQ(DecodeAndRead(Prefix(*frame, length), frame->size()), length >= TPacket::EthernetHeaderLength);
    }
  }
}

// Truncating a well-formed frame can only lose information: a field the
// prefix decodes is the field the whole frame decodes, or its initial value.
TEST(TruncationSweepTest, APrefixNeverInventsFields) {
  for (const auto &[name, frame] : Fixtures) {
    auto whole = MakePacket(*frame);
    for (size_t length = TPacket::EthernetHeaderLength; length <= frame->size(); ++length) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
      auto cut = MakePacket(Prefix(*frame, length));
      EXPECT_EQ(cut->GetEtherType(), whole->GetEtherType());
      if (cut->GetSourcePort() != 0) {
        EXPECT_EQ(cut->GetSourcePort(), whole->GetSourcePort());
      }
      if (cut->GetDestPort() != 0) {
        EXPECT_EQ(cut->GetDestPort(), whole->GetDestPort());
      }
      if (cut->GetCDPBody() != nullptr) {
        EXPECT_EQ(cut->GetCDPBodyOffset(), whole->GetCDPBodyOffset());
      }
      if (cut->GetSourceIP().IsSet()) {
        EXPECT_EQ(cut->GetSourceIP(), whole->GetSourceIP());
      }
    }
  }
}

}  // namespace
