// Real captures from the shared data set, read at run time through the
// capture library's file reader (they are never copied into the tree): the
// DHCP and CDP readers against known contents, and every frame of every file
// cut at every length.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "packets/FrameDecoders.h"
#include "packets/ScanCDP.h"
#include "packets/ScanDHCP.h"
#include "tests/common/SharedData.h"
#include "tests/packets/PacketFactory.h"

namespace {

// Every test reads its captures from here; the fixture below requires the directory before each
// test.
const std::filesystem::path CaptureDirectory = SharedDataDirectory() / "pcaps";

// The capture record header, with its captured and original lengths, plus an owned copy of the
// bytes, since pcap_next_ex reuses its buffer on the next call.
struct TCapturedFrame {
  struct pcap_pkthdr Header;
  std::vector<uint8_t> Bytes;
};

// The frames of an Ethernet capture file; empty for other link types.
std::vector<TCapturedFrame> ReadCaptureFile(const std::filesystem::path &path) {
  // A file that cannot be opened gives an empty list rather than a failure, so tests see it as
  // having no frames.
  char error[PCAP_ERRBUF_SIZE];
  pcap_t *file = pcap_open_offline(path.c_str(), error);
  std::vector<TCapturedFrame> frames;
  if (file == nullptr)
    return frames;
  if (pcap_datalink(file) == DLT_EN10MB) {
    struct pcap_pkthdr *header;
    const u_char *bytes;
    // pcap_next_ex returns 1 for each frame read; at the end of the file or on an error the loop
    // stops, keeping the frames read before.
    while (pcap_next_ex(file, &header, &bytes) == 1)
      frames.push_back({*header, std::vector<uint8_t>(bytes, bytes + header->caplen)});
  }
  pcap_close(file);
  return frames;
}

// The whole file is read again on each call; an index past the last frame gives null, which the
// tests stop on with ASSERT_NE.
std::unique_ptr<TPacket> FrameOf(const char *file, size_t index) {
  std::vector<TCapturedFrame> frames = ReadCaptureFile(CaptureDirectory / file);
  if (index >= frames.size())
    return nullptr;
  return std::make_unique<TPacket>(&frames[index].Header, frames[index].Bytes.data());
}

class CaptureFileTest : public testing::Test {
 protected:
  // Runs before each test of this fixture and names the missing path.
  void SetUp() override { KV_REQUIRE_INPUT(std::filesystem::is_directory(CaptureDirectory), CaptureDirectory); }
};

TEST_F(CaptureFileTest, CatalystAnnouncement) {
  auto packet = FrameOf("3560_CDP.pcap", 0);
  ASSERT_NE(packet, nullptr);
  std::optional<TCDPAnnouncement> announcement = ScanCDP(*packet);
  ASSERT_TRUE(announcement.has_value());
  EXPECT_EQ(announcement->DeviceId, "Switch");
  EXPECT_EQ(announcement->Platform, "cisco WS-C3560G-24PS");
  EXPECT_EQ(announcement->RemotePort, "GigabitEthernet0/5");
  EXPECT_EQ(announcement->Capabilities, "CDP_CAP_SWITCH,CDP_CAP_IGMP");
  EXPECT_EQ(announcement->NativeVlan, 1);
  EXPECT_EQ(announcement->ManagementAddress.ToString(), "192.168.0.1");
  // rfind with position 0 finds the text only at the start, so this checks that Version begins
  // with it.
  EXPECT_EQ(announcement->Version.rfind("Cisco IOS Software, C3560 Software (C3560-ADVIPSERVICESK9-M)", 0), 0u);
  // In the C++ literal "\\n" is a backslash and an n, so the line break in the version is expected
  // already escaped as two characters.
  EXPECT_NE(announcement->Version.find("RELEASE SOFTWARE (fc1)\\nCopyright"), std::string::npos);
}

TEST_F(CaptureFileTest, RaspberryPiRequest) {
  auto packet = FrameOf("dhcp-mud.pcap", 0);
  ASSERT_NE(packet, nullptr);
  std::optional<TDHCPRequest> request = ScanDHCP(*packet);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->ClientMac.ToString(), "B8:27:EB:B8:53:C8");
  EXPECT_EQ(request->ClientIP.ToString(), "62.12.173.123");
  EXPECT_EQ(request->HostName, "raspberrypi");
  EXPECT_EQ(request->VendorClass, "dhcpcd-6.11.5:Linux-4.1.18-v7+:armv7l:BCM2709");
  EXPECT_EQ(request->ParamRequestList, "1,121,33,3,6,12,15,28,42,51,54,58,59,100,101,119");
}

TEST_F(CaptureFileTest, DiscoverWithoutHostName) {
  auto packet = FrameOf("dhcp-rfc3004.pcap", 0);
  ASSERT_NE(packet, nullptr);
  std::optional<TDHCPRequest> request = ScanDHCP(*packet);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->ClientMac.ToString(), "00:0C:29:1F:74:06");
  // A discover without a host-name option still gives a request, with an empty HostName.
  EXPECT_EQ(request->HostName, "");
  EXPECT_EQ(request->ParamRequestList, "1,28,2,3,15,6,12");
}

TEST_F(CaptureFileTest, ServerOfferIsNotAClientRequest) {
  auto packet = FrameOf("dhcp-rfc3004.pcap", 1);
  ASSERT_NE(packet, nullptr);
  TDHCPRequest request;
  // The offer goes to port 68; read anyway, it is refused by its op code.
  EXPECT_EQ(ReadDHCPRequest(*packet, request), TDHCPVerdict::NotRequest);
}

// Each frame of each .pcap file is decoded at every cut length, from the Ethernet header length up
// to its whole captured length; results are discarded, so the test only needs decoding to return.
TEST_F(CaptureFileTest, EveryFrameAtEverySnapshotLength) {
  size_t framesSeen = 0;
  for (const auto &entry : std::filesystem::directory_iterator(CaptureDirectory)) {
    if (entry.path().extension() != ".pcap")
      continue;
    for (const TCapturedFrame &frame : ReadCaptureFile(entry.path())) {
      ++framesSeen;
      for (size_t length = TPacket::EthernetHeaderLength; length <= frame.Bytes.size(); ++length) {
        // The cut goes into a buffer of exactly that length, so any read past the cut leaves the
        // allocation, where a memory checker can see it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[length]);
        std::copy(frame.Bytes.begin(), frame.Bytes.begin() + static_cast<long>(length), exact.get());
        // The header gives the cut as the captured length but keeps the frame's original length,
        // as a short snapshot length would.
        struct pcap_pkthdr header = CaptureHeader(length, frame.Header.len);
        const TPacket packet = TFrameDecoders::DecodeFrame(&header, exact.get());
        TDHCPRequest request;
        ReadDHCPRequest(packet, request);
        ScanCDP(packet);
      }
    }
  }
  // Over 100 frames keeps the test from passing on an empty or unreadable directory.
  EXPECT_GT(framesSeen, 100u);
}

}  // namespace
