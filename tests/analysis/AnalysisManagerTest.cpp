// Packet analysis: frames fed to HandlePacket with a fixed interface, and
// the devices, evidence and events that come out.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <variant>

#include "base/Log.h"
#include "devices/NetworkDevice.h"
#include "scan/ScanResult.h"
#include "tests/analysis/AnalysisTestSupport.h"
#include "tests/packets/fixtures/Frames.h"
#include "tests/packets/fixtures/Payloads.h"
#include "tests/common/LogCapture.h"

namespace {

// Frame offsets used to derive cases from the fixtures.
constexpr size_t EthernetSource = 6;
// 14 bytes of Ethernet header plus 12 bytes into the IPv4 header.
constexpr size_t IPv4Source = 26;
// 14 bytes of Ethernet header plus 8 bytes of fixed ARP fields come before the sender hardware
// address.
constexpr size_t ARPSenderMac = 22;
// The sender protocol address follows the 6-byte sender MAC: 22 + 6 = 28.
constexpr size_t ARPSenderIP = 28;

// The frame is taken by value, so the shared fixture is never changed. at() throws
// std::out_of_range if the bytes would run past the end.
std::vector<uint8_t> WithBytes(std::vector<uint8_t> frame, size_t offset, std::initializer_list<uint8_t> bytes) {
  for (uint8_t byte : bytes)
    frame.at(offset++) = byte;
  return frame;
}

// An ARP request from sender (198.18.x.y) with a given hardware address.
std::vector<uint8_t> ArpFrom(uint8_t subnet, uint8_t host, uint8_t macLast = 0x14) {
  // The last MAC byte is patched both in the ARP sender field and in the Ethernet source, so the
  // two addresses agree.
  std::vector<uint8_t> frame = WithBytes(frames::ArpRequest, ARPSenderIP, {198, 18, subnet, host});
  frame = WithBytes(frame, ARPSenderMac + 5, {macLast});
  return WithBytes(frame, EthernetSource + 5, {macLast});
}

// HandlePacket is called directly on the test thread with no loop started, so every effect of a
// frame can be checked as soon as Feed returns.
class AnalysisManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    ConfigureHomeNetworks(Config);
    // The interface shares Broken with the fixture; setting Broken makes the interface report no
    // address.
    Manager = MakeManager(Config, std::make_unique<TFixedInterface>(Broken));
    Manager->SetNoticeQueue(&Output);
    // Devices sent to classification are recorded here, so tests can check whether evidence was
    // submitted and how often.
    Manager->SetClassifyPoster([this](TNetworkDevice *device) { Classified.push_back(device); });
  }
  void TearDown() override {
    Manager.reset();
    Drain(Output);
  }

  void Feed(const std::vector<uint8_t> &frame) { Manager->HandlePacket(MakePacket(frame).get()); }
  TNetworkDevice *Find(const char *address) { return Manager->GetDeviceManager()->FindByIP(TIPAddress(address)); }
  size_t DeviceCount() { return Manager->GetDeviceManager()->GetDeviceCount(); }
  std::string Evidence(TNetworkDevice *device) { return device->GetEvidenceText(); }

  // Issues the device's plan onto Requests, as the analysis thread does.
  void IssuePlan(TNetworkDevice *device) {
    // The request queue is set before each issue, so tests that never call IssuePlan have no scan
    // requests to drain.
    Manager->SetScanRequestQueue(&Requests);
    Manager->IssueScans(device, false);
  }
  TScanPlan &Plan() { return Manager->GetScanPlan(); }

  TAgentConfig Config;
  std::shared_ptr<std::atomic<bool>> Broken = std::make_shared<std::atomic<bool>>(false);
  TNoticeQueue Output;
  TScanRequestQueue Requests;
  std::vector<TNetworkDevice *> Classified;
  std::unique_ptr<TAnalysisManager> Manager;
};

TEST_F(AnalysisManagerTest, ArpFromLocalHostCreatesAnnouncesAndQueuesScans) {
  Feed(frames::ArpRequest);
  TNetworkDevice *device = Find("198.18.1.20");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetMacAddress().ToString(), "02:6B:76:01:01:14");
  EXPECT_TRUE(device->IsLocal());
  // The evidence names the interface's subnet, showing that the sender was judged local.
  EXPECT_NE(Evidence(device).find("198.18.1.0/24"), std::string::npos) << Evidence(device);

  auto announced = Drain(Output);
  ASSERT_EQ(announced.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<TNewDeviceNotice>(announced[0]));
  EXPECT_EQ(std::get<TNewDeviceNotice>(announced[0]).Device, device);
  // The issue queue holds the device itself, waiting for its plan, and not scan requests; a second
  // entry would mean a second plan.
  auto queued = Drain(*Manager->GetIssueQueue());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], device);
}

// Fifty identical frames must still leave one device, one announcement and one entry on the issue
// queue.
TEST_F(AnalysisManagerTest, BusyKnownDeviceHasOneScanRequestWaitingNotOnePerFrame) {
  for (int frame = 0; frame < 50; ++frame)
    Feed(frames::ArpRequest);
  EXPECT_EQ(DeviceCount(), 1u);
  EXPECT_EQ(Drain(Output).size(), 1u);
  EXPECT_EQ(Drain(*Manager->GetIssueQueue()).size(), 1u);
}

// One frame the analysis must drop without making a device, plus the debug line the drop must log,
// if any.
struct TIgnoredFrameCase {
  const char *Name;
  std::vector<uint8_t> Frame;
  const char *DebugLine;  // "" when the frame is dropped without one
};

// gtest shows a case by its name, never by its bytes.
void PrintTo(const TIgnoredFrameCase &c, std::ostream *out) { *out << c.Name; }

class IgnoredFrameTest : public AnalysisManagerTest, public testing::WithParamInterface<TIgnoredFrameCase> {};

TEST_P(IgnoredFrameTest, CreatesNoDevice) {
  TLogCapture log(DEBUG_ANALYSIS);
  Feed(GetParam().Frame);
  EXPECT_EQ(DeviceCount(), 0u);
  EXPECT_TRUE(Output.IsEmpty());
  // An empty DebugLine skips the log check, for drops that log nothing at this level.
  if (*GetParam().DebugLine != '\0') {
    EXPECT_EQ(log.Count(GetParam().DebugLine), 1u) << log.Text();
  }
}

// The promiscuous-mode case rewrites the destination MAC at offset 0. The own-MAC case uses last
// byte 0x0A, the agent's own hardware address in the fixed interface.
INSTANTIATE_TEST_SUITE_P(
    Frames, IgnoredFrameTest,
    testing::Values(
        // Another home network, but not the interface's subnet: ARP says nothing.
        TIgnoredFrameCase{"ArpFromOtherHomeNetwork", ArpFrom(2, 20), ""},
        TIgnoredFrameCase{"ArpFromOwnMac", ArpFrom(1, 20, 0x0A), ""},
        TIgnoredFrameCase{"ArpFromZeroAddress", WithBytes(frames::ArpRequest, ARPSenderIP, {0, 0, 0, 0}), ""},
        TIgnoredFrameCase{"ArpWithZeroSenderMac", WithBytes(frames::ArpRequest, ARPSenderMac, {0, 0, 0, 0, 0, 0}), ""},
        TIgnoredFrameCase{"ArpPromiscuousTest", WithBytes(frames::ArpRequest, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
                          "Ignoring promiscuous mode test frame from 02:6B:76:01:01:14.\n"},
        TIgnoredFrameCase{"ArpTooShortForSenderAddress", Prefix(frames::ArpRequest, 31),
                          "Ignoring ARP frame of 31 bytes: too short for the sender's addresses.\n"},
        TIgnoredFrameCase{"IPv4FromOwnAddress", WithBytes(frames::TcpSynAck, IPv4Source, {198, 18, 1, 10}), ""},
        TIgnoredFrameCase{"IPv4FromOutsideHomeNetworks", WithBytes(frames::TcpSynAck, IPv4Source, {198, 19, 5, 5}),
                          "Ignoring 198.19.5.5 (not in CIDR block)\n"},
        TIgnoredFrameCase{"IPv4WithoutSource", Prefix(frames::TcpSynAck, 34),
                          "Ether type was IP, but packet did not have a source IP address.\n"},
        TIgnoredFrameCase{"CdpFromOutsideHomeNetworks", WithBytes(frames::CdpSwitch, 22 + 4 + 18 + 13, {198, 19, 1, 2}),
                          ""},
        TIgnoredFrameCase{"CdpVersion1", frames::CdpVersion1, ""},
        TIgnoredFrameCase{"DhcpServerReply", frames::DhcpServerReplyToPort67, ""}),
    [](const testing::TestParamInfo<TIgnoredFrameCase> &info) { return std::string(info.param.Name); });

// The sender IP occupies bytes 28 to 31, so 32 bytes is the shortest frame that holds it. The
// 31-byte case above is refused.
TEST_F(AnalysisManagerTest, ArpOfExactlyTheSenderFieldsIsEnough) {
  Feed(Prefix(frames::ArpRequest, 32));
  EXPECT_NE(Find("198.18.1.20"), nullptr);
}

TEST_F(AnalysisManagerTest, RemoteSenderIsAddedByAddressWithoutTheRoutersMac) {
  Feed(frames::UdpDns);
  TNetworkDevice *device = Find("198.18.2.30");
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->GetMacAddress().IsSet());
  EXPECT_FALSE(device->IsLocal());
}

TEST_F(AnalysisManagerTest, SynAckAddsOpenPortOnceAndSubmitsEvidence) {
  TLogCapture log;
  Feed(frames::TcpSynAck);
  TNetworkDevice *device = Find("198.18.1.20");
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->HasOpenPort(6, 80));
  auto events = Drain(Output);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<TNewDeviceNotice>(events[0]));
  ASSERT_TRUE(std::holds_alternative<TOpenPortNotice>(events[1]));
  EXPECT_EQ(std::get<TOpenPortNotice>(events[1]).Port, 80u);
  EXPECT_EQ(std::get<TOpenPortNotice>(events[1]).Protocol, 6u);
  // With no scans pending, the open port sends the device to classification at once, which the
  // single Classified entry confirms.
  EXPECT_EQ(log.Count("Found open port on 198.18.1.20 and no scans are pending. Submitting evidence.\n"), 1u);
  ASSERT_EQ(Classified.size(), 1u);
  EXPECT_EQ(Classified[0], device);

  // A repeated SYN-ACK for a known port adds no event and no second classification.
  Feed(frames::TcpSynAck);  // the same port again
  EXPECT_TRUE(Drain(Output).empty());
  EXPECT_EQ(Classified.size(), 1u);
}

TEST_F(AnalysisManagerTest, SynAckWithPendingScansWaitsForThem) {
  Feed(frames::ArpRequest);
  // One pending scan makes the open port wait, so the device is not classified.
  Find("198.18.1.20")->SetScanSummary(1, time(nullptr));  // as the plan tells it
  Feed(frames::TcpSynAck);
  EXPECT_TRUE(Find("198.18.1.20")->HasOpenPort(6, 80));
  EXPECT_TRUE(Classified.empty());
}

TEST_F(AnalysisManagerTest, SynAckWithAnotherFlagIsNotAnOpenPort) {
  // Byte 47 is the TCP flags (14 + 20 + 13). 0x52 is SYN 0x02, ACK 0x10 and ECE 0x40, which is not
  // the exact SYN-ACK value 0x12.
  Feed(Patched(frames::TcpSynAck, 47, 0x52));  // SYN, ACK and ECE
  TNetworkDevice *device = Find("198.18.1.20");
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->HasOpenPort(6, 80));
}

TEST_F(AnalysisManagerTest, PortUnreachableRemovesTheQuotedUdpPort) {
  Feed(frames::ArpRequest);
  TNetworkDevice *device = Find("198.18.1.20");
  // Port 161 becomes a UDP candidate only once the plan is issued, so the unreachable message has
  // something to remove.
  IssuePlan(device);  // its UDP scan is under way
  ASSERT_TRUE(Plan().IsUDPCandidate(*device, 161));
  TLogCapture log(DEBUG_ANALYSIS);
  Feed(frames::IcmpPortUnreachable);
  EXPECT_FALSE(Plan().IsUDPCandidate(*device, 161));
  EXPECT_EQ(log.Count("Removing UDP port 161 from 198.18.1.20's list of open UDP ports.\n"), 1u);
}

TEST_F(AnalysisManagerTest, PortUnreachableQuotingOptionsIsUsedOnlyWithTheWholeUdpHeader) {
  Feed(frames::ArpRequest);
  TNetworkDevice *device = Find("198.18.1.20");
  IssuePlan(device);
  // 28 bytes past the ICMP header are there, the quoted UDP header (at 24) is not whole.
  Feed(Prefix(frames::IcmpPortUnreachableQuotedOptions, frames::IcmpPortUnreachableQuotedOptions.size() - 2));
  // Two bytes short, the message is ignored and port 161 stays a candidate.
  EXPECT_TRUE(Plan().IsUDPCandidate(*device, 161));
  Feed(frames::IcmpPortUnreachableQuotedOptions);
  EXPECT_FALSE(Plan().IsUDPCandidate(*device, 161));
}

TEST_F(AnalysisManagerTest, ProtocolUnreachableRemovesTheQuotedProtocol) {
  Feed(frames::IcmpProtocolUnreachable);
  // The message's sender becomes a device. The quoted protocol 47 is removed from it while TCP (6)
  // stays.
  TNetworkDevice *device = Find("198.18.1.20");
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->HasIPProtocol(47));
  EXPECT_TRUE(device->HasIPProtocol(6));
}

TEST_F(AnalysisManagerTest, DhcpDiscoverBecomesEvidenceOfTheClientsDevice) {
  TLogCapture log(DEBUG_DHCP);
  Feed(frames::DhcpDiscoverLaptop);
  // A DISCOVER carries no client address, so the device is found by its MAC and its IP stays
  // unset.
  TNetworkDevice *device = Manager->GetDeviceManager()->FindByMAC(TMacAddress("02:6B:76:01:01:14"));
  ASSERT_NE(device, nullptr);
  EXPECT_NE(Evidence(device).find("vendor_name:vendorA, host_name:laptop1, "
                                  "param_request_list:1,15,3,6,44,46,47,31,33,43"),
            std::string::npos)
      << Evidence(device);
  EXPECT_FALSE(device->GetIPAddress().IsSet());
  EXPECT_EQ(log.Count("DHCP: Adding evidence to 02:6B:76:01:01:14: VendorClass=vendorA HostName=laptop1"), 1u);
}

TEST_F(AnalysisManagerTest, DhcpRequestGivesTheClientAddressAndEscapesTheHostName) {
  Feed(frames::DhcpRequestWithClientIP);
  TNetworkDevice *device = Find("198.18.1.5");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetMacAddress().ToString(), "02:6B:76:01:01:14");
  // A quote in the host name is escaped with a backslash in the evidence text.
  EXPECT_NE(Evidence(device).find("host_name:lap\\\"top"), std::string::npos) << Evidence(device);
}

// A client's own word about its address is no licence to scan it: a DHCP
// request whose ciaddr lies outside the home networks (sent from 0.0.0.0, as
// a client without an address sends) makes a device known only by its MAC,
// and its plan sends nothing.
TEST_F(AnalysisManagerTest, DhcpClientAddressOutsideTheHomeNetworksIsNeitherLearntNorScanned) {
  // 42 bytes cover the Ethernet, IPv4 and UDP headers; the client address (ciaddr) is 12 bytes
  // into the DHCP message.
  constexpr size_t DhcpClientIP = 42 + 12;
  std::vector<uint8_t> frame = WithBytes(frames::DhcpRequestWithClientIP, IPv4Source, {0, 0, 0, 0});
  Feed(WithBytes(frame, DhcpClientIP, {198, 19, 0, 5}));
  EXPECT_EQ(Find("198.19.0.5"), nullptr);
  TNetworkDevice *device = Manager->GetDeviceManager()->FindByMAC(TMacAddress("02:6B:76:01:01:14"));
  ASSERT_NE(device, nullptr) << "its DHCP evidence is kept";
  EXPECT_FALSE(device->GetIPAddress().IsSet());
  {
    TLogCapture quiet;
    IssuePlan(device);
  }
  // A device with no address gets a plan that queues no request.
  EXPECT_TRUE(Drain(Requests).empty());
}

TEST_F(AnalysisManagerTest, DhcpRequestWithoutClientHardwareAddressMakesNoDevice) {
  // The client hardware address (42 + 28) and the Ethernet source are both zeroed, so the frame
  // names no MAC. The second feed shows a repeat makes no device either.
  std::vector<uint8_t> frame = WithBytes(frames::DhcpDiscoverLaptop, 42 + 28, {0, 0, 0, 0, 0, 0});
  Feed(WithBytes(frame, EthernetSource, {0, 0, 0, 0, 0, 0}));
  Feed(WithBytes(frame, EthernetSource, {0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(DeviceCount(), 0u);
}

TEST_F(AnalysisManagerTest, CdpAnnouncementBecomesEvidenceOfTheManagementAddress) {
  Feed(frames::CdpSwitch);
  TNetworkDevice *device = Find("198.18.1.2");
  ASSERT_NE(device, nullptr);
  // Quotes and the newline in the version string are escaped in the evidence text.
  EXPECT_NE(Evidence(device).find("proto:CDP, switch_ip:0.0.0.0, device_id:sw1.kvlab.test, "
                                  "version:Lab IOS \\\"12.2\\\"\\nrelease, platform:cisco WS-C2960, local_port:, "
                                  "remote_port:GigabitEthernet0/1, remote_vlan:10, "
                                  "capabilities:CDP_CAP_SWITCH,CDP_CAP_IGMP"),
            std::string::npos)
      << Evidence(device);
}

TEST_F(AnalysisManagerTest, DeviceLearnedByMacGetsItsAddressFromTheFirstLocalFrame) {
  TNetworkDevice *device = Manager->AddDeviceByMAC(TMacAddress("02:6B:76:01:01:14"));
  TLogCapture log(DEBUG_ANALYSIS);
  Feed(frames::TcpSynAck);
  EXPECT_EQ(device->GetIPAddress().ToString(), "198.18.1.20");
  EXPECT_EQ(DeviceCount(), 1u);
  // The address comes from the first frame on the local subnet; the device count stays one because
  // the device found by MAC is reused.
  EXPECT_EQ(log.Count("Discovered IP for 02:6B:76:01:01:14: 198.18.1.20.\n"), 1u);
  // One scan request waits for it: the one queued when it was created now
  // finds its address; a second would scan it twice.
  auto queued = Drain(*Manager->GetIssueQueue());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], device);
}

TEST_F(AnalysisManagerTest, NewMacForAKnownAddressIsReportedAndTaken) {
  Feed(frames::ArpRequest);
  TLogCapture log;
  Feed(ArpFrom(1, 20, 0x99));
  TNetworkDevice *device = Find("198.18.1.20");
  EXPECT_EQ(device->GetMacAddress().ToString(), "02:6B:76:01:01:99");
  EXPECT_EQ(DeviceCount(), 1u);
  // The same address with a new MAC keeps one device, updates its MAC, logs the change and queues
  // one more scan.
  EXPECT_EQ(log.Count("Detected MAC address change for 198.18.1.20: was 02:6B:76:01:01:14, now 02:6B:76:01:01:99.\n"),
            1u);
  EXPECT_EQ(Drain(*Manager->GetIssueQueue()).size(), 1u);
}

// A device known by its MAC shows up at an address another device held (the
// lease went to it): the address moves in the index, the former holder is
// known by its MAC, and the newcomer's scans reach it, not the former holder.
TEST_F(AnalysisManagerTest, AddressTakenByADeviceKnownByItsMacMovesToIt) {
  Feed(frames::ArpRequest);
  TNetworkDevice *former = Find("198.18.1.20");
  ASSERT_NE(former, nullptr);
  TNetworkDevice *newcomer = Manager->AddDeviceByMAC(TMacAddress("02:6B:76:01:01:99"));
  // The newcomer's own queue entry is cleared so that only the move's effects remain to be seen.
  Drain(*Manager->GetIssueQueue());
  TLogCapture log;
  Feed(ArpFrom(1, 20, 0x99));
  EXPECT_EQ(DeviceCount(), 2u);
  EXPECT_EQ(Find("198.18.1.20"), newcomer);
  EXPECT_EQ(newcomer->GetIPAddress().ToString(), "198.18.1.20");
  EXPECT_FALSE(former->GetIPAddress().IsSet());
  EXPECT_EQ(Manager->GetDeviceManager()->FindByMAC(TMacAddress("02:6B:76:01:01:14")), former);
  EXPECT_EQ(log.Count("198.18.1.20 has moved from 02:6B:76:01:01:14 to 02:6B:76:01:01:99.\n"), 1u) << log.Text();

  {
    TLogCapture quiet;
    IssuePlan(newcomer);
  }
  // Every request gets an empty result. Afterwards the former holder must have nothing pending,
  // and the newcomer's pending count must match its plan.
  std::vector<std::unique_ptr<TScanRequest>> issued = Drain(Requests);
  ASSERT_FALSE(issued.empty());
  for (const auto &request : issued) {
    EXPECT_EQ(request->GetDeviceId(), newcomer->GetId());
    auto result = std::make_unique<TScanResult>(request->GetTarget());
    result->SetRequestId(request->GetRequestId());
    result->SetDeviceId(request->GetDeviceId());
    TLogCapture quiet;
    Manager->HandleScanResult(std::move(result));
  }
  EXPECT_EQ(former->GetPendingScanCount(), 0u);
  EXPECT_TRUE(Plan().GetPendingScans(*former).empty());
  EXPECT_EQ(newcomer->GetPendingScanCount(), Plan().GetPendingScans(*newcomer).size());
}

TEST_F(AnalysisManagerTest, KnownMacAtANewAddressIsAnotherDevice) {
  Feed(frames::ArpRequest);
  Feed(WithBytes(frames::ArpRequest, ARPSenderIP + 3, {21}));
  ASSERT_NE(Find("198.18.1.21"), nullptr);
  EXPECT_NE(Find("198.18.1.21"), Find("198.18.1.20"));
  EXPECT_EQ(Find("198.18.1.21")->GetMacAddress().ToString(), "02:6B:76:01:01:14");
}

TEST_F(AnalysisManagerTest, RecentlyScannedDeviceIsNotRescanned) {
  Feed(frames::ArpRequest);
  Drain(*Manager->GetIssueQueue());
  // Zero pending scans and a last scan time of now make the second ARP too early for a rescan.
  Find("198.18.1.20")->SetScanSummary(0, time(nullptr));  // scanned a moment ago
  Feed(frames::ArpRequest);
  EXPECT_TRUE(Manager->GetIssueQueue()->IsEmpty());
}

// max_devices=10: nine devices join as they come; the tenth place goes only
// to a device seen a second time (each forged address is sent once); none
// joins a full table; the log says so once per minute, not per frame.
TEST_F(AnalysisManagerTest, DeviceTableIsBoundedAndPrefersDevicesSeenTwice) {
  {
    TLogCapture quiet;
    // The setting is parsed under a capture so that its log output does not count in the
    // assertions below.
    Config.ParseLine("max_devices=10");
  }
  TLogCapture log;
  for (uint8_t host = 1; host <= 9; ++host)
    Feed(ArpFrom(1, host, host));
  EXPECT_EQ(DeviceCount(), 9u);
  for (uint8_t host = 100; host < 150; ++host)
    Feed(ArpFrom(1, host, host));  // each seen once: a flood
  EXPECT_EQ(DeviceCount(), 9u);
  // The single report line counts one device left out; the rest of the flood adds no line within
  // the test.
  EXPECT_EQ(log.Count("Device table is nearly full (9 devices, max_devices=10): 1 new devices seen only once left out "
                      "since the last report.\n"),
            1u)
      << log.Text();
  EXPECT_EQ(log.Count("Device table is"), 1u) << "one line, not one per frame";
  // Host 120 was part of the flood, so this second sighting earns the tenth place.
  Feed(ArpFrom(1, 120, 120));  // seen again: a device
  EXPECT_EQ(DeviceCount(), 10u);
  ASSERT_NE(Find("198.18.1.120"), nullptr);
  Feed(ArpFrom(1, 121, 121));
  // Host 121 is seen twice but the table is already full at ten, so it is not added.
  Feed(ArpFrom(1, 121, 121));
  EXPECT_EQ(DeviceCount(), 10u) << "full";
  EXPECT_EQ(Find("198.18.1.121"), nullptr);
  for (uint8_t host = 1; host <= 9; ++host)
    EXPECT_NE(Find(("198.18.1." + std::to_string(host)).c_str()), nullptr) << "known devices stay known";
  EXPECT_EQ(log.Count("Device table is"), 1u);
}

TEST_F(AnalysisManagerTest, AddressOutsideHomeNetworksIsNeverAdded) {
  // Both find-or-create paths return null for an address outside the home networks.
  EXPECT_EQ(Manager->AddDeviceByIP(TIPAddress("198.19.0.1")), nullptr);
  EXPECT_EQ(Manager->UpdateDeviceFromPacket(TMacAddress("02:00:00:00:00:01"), TIPAddress("198.19.0.1")), nullptr);
  EXPECT_EQ(DeviceCount(), 0u);
}

// "Local" is the analysis's word: a device on its interface's own subnet
// (reachable by ARP), whoever asks for the device.
TEST_F(AnalysisManagerTest, DevicesOnTheInterfacesSubnetAreLocal) {
  EXPECT_TRUE(Manager->AddDeviceByIP(TIPAddress("198.18.1.44"))->IsLocal());
  EXPECT_FALSE(Manager->AddDeviceByIP(TIPAddress("198.18.2.44"))->IsLocal()) << "another home network";
}

TEST_F(AnalysisManagerTest, AddDeviceByIPFindsBeforeItCreates) {
  TNetworkDevice *first = Manager->AddDeviceByIP(TIPAddress("198.18.2.7"));
  TNetworkDevice *second = Manager->AddDeviceByIP(TIPAddress("198.18.2.7"));
  EXPECT_EQ(first, second);
  EXPECT_EQ(DeviceCount(), 1u);
  // A second call returns the same device and sends no second announcement.
  EXPECT_EQ(Drain(Output).size(), 1u);
}

TEST_F(AnalysisManagerTest, InterfaceWithoutAddressDropsThePacketOnly) {
  Broken->store(true);
  TLogCapture log(DEBUG_ANALYSIS);
  // The missing interface address drops only this packet and throws nothing; once Broken is
  // cleared, the same frame makes the device.
  EXPECT_NO_THROW(Feed(frames::ArpRequest));
  EXPECT_EQ(DeviceCount(), 0u);
  EXPECT_EQ(log.Count("Dropping packet: No IP address found for interface: kv0\n"), 1u) << log.Text();
  Broken->store(false);
  Feed(frames::ArpRequest);
  EXPECT_EQ(DeviceCount(), 1u);
}

TEST_F(AnalysisManagerTest, SubnetsAreKeptOnceAndOnlyForHomeNetworks) {
  Manager->AddSubnet(TCIDRBlock("198.18.2.0/24"), 1);
  Manager->AddSubnet(TCIDRBlock("198.18.2.0/24"), 1);
  Manager->AddSubnet(TCIDRBlock("198.19.0.0/16"), 1);
  Manager->AddSubnet(TCIDRBlock(TIPAddress("198.18.1.0"), TIPAddress()), 1);
  // Only the first call adds a subnet. The duplicate, the network outside the home networks and
  // the block with a default-constructed netmask add none.
  EXPECT_EQ(Manager->GetDeviceManager()->GetSubnetCount(), 1u);
}

// Ethernet, IPv4 and UDP or TCP headers around payload, from 198.18.1.30
// (AC:22:0B:01:01:1E) port 50000 to 198.18.1.3 at port.
std::vector<uint8_t> FrameAround(const std::vector<uint8_t> &payload, uint8_t protocol, uint16_t port) {
  // Total IPv4 length is 20 + header + payload. For example, a 30-byte UDP payload gives 20 + 8 +
  // 30 = 58, and a UDP length of 38.
  const size_t transportLength = protocol == 6 ? 20 : 8;
  const size_t ipLength = 20 + transportLength + payload.size();
  // The bytes are the destination and source MACs, EtherType 0x0800, version 4 with a 20-byte
  // header, total length, id 1, don't-fragment, TTL 64, protocol, a zero checksum, the two
  // addresses, source port 0xC350 (50000), then the destination port.
  std::vector<uint8_t> frame = {0xb8,
                                0x27,
                                0xeb,
                                0x01,
                                0x01,
                                0x03,
                                0xac,
                                0x22,
                                0x0b,
                                0x01,
                                0x01,
                                0x1e,
                                0x08,
                                0x00,
                                0x45,
                                0x00,
                                static_cast<uint8_t>(ipLength >> 8),
                                static_cast<uint8_t>(ipLength),
                                0x00,
                                0x01,
                                0x40,
                                0x00,
                                0x40,
                                protocol,
                                0x00,
                                0x00,
                                198,
                                18,
                                1,
                                30,
                                198,
                                18,
                                1,
                                3,
                                0xc3,
                                0x50,
                                static_cast<uint8_t>(port >> 8),
                                static_cast<uint8_t>(port)};
  if (protocol == 6) {
    // Sequence and acknowledgement numbers, data offset 5, PSH+ACK, window.
    const std::vector<uint8_t> tcp = {0, 0, 0, 1, 0, 0, 0, 1, 0x50, 0x18, 0xff, 0xff, 0, 0, 0, 0};
    // With the 4 port bytes already in place, these 16 bytes complete the 20-byte TCP header.
    frame.insert(frame.end(), tcp.begin(), tcp.end());
  } else {
    const size_t udpLength = 8 + payload.size();
    // UDP length and a zero checksum follow the ports to make up the 8-byte header.
    const std::vector<uint8_t> udp = {static_cast<uint8_t>(udpLength >> 8), static_cast<uint8_t>(udpLength), 0, 0};
    frame.insert(frame.end(), udp.begin(), udp.end());
  }
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// The names a device looks up are kept unless keep_looked_up_names turns
// them off; what the device says of itself in the same frames stays.
TEST(LookedUpNames, AreKeptOnlyWhileTheSettingAllowsIt) {
  struct TCase {
    const char *Name;
    std::vector<uint8_t> Frame;
    const char *NameForm;  // the form holding the looked-up name
    const char *KeptForm;  // a form of the same frame that stays, or none
  };
  const TCase cases[] = {
      {"DNS query", FrameAround(payloads::DnsQueryTwoQuestions, 17, 53), "looked_up_name", nullptr},
      {"mDNS query", FrameAround(payloads::MdnsQuery, 17, 5353), "mdns", nullptr},
      {"TLS server name", FrameAround(payloads::TlsClientHello13, 6, 443), "looked_up_name", "tls_client"},
      {"HTTP Host", FrameAround(payloads::HttpGetWithHostAndAgent, 6, 80), "looked_up_name", "http_user_agent"},
  };
  // Counts evidence entries whose name equals form exactly.
  const auto count = [](const TNetworkDevice &device, const char *form) {
    size_t found = 0;
    for (const auto &[name, value] : device.GetEvidence())
      found += name == form ? 1 : 0;
    return found;
  };
  for (const char *setting :
       {"", "keep_looked_up_names=true", "keep_looked_up_names=false", "keep_looked_up_names=0"}) {
    // An empty setting keeps the default, which the test expects to keep names; only "=false" and
    // "=0" turn them off.
    const bool kept = std::string(setting).find("=false") == std::string::npos &&
                      std::string(setting).find("=0") == std::string::npos;
    for (const TCase &test : cases) {
      SCOPED_TRACE(std::string(test.Name) + " with \"" + setting + "\"");
      TAgentConfig config;
      ConfigureHomeNetworks(config);
      if (*setting != '\0')
        config.ParseLine(setting);
      EXPECT_EQ(config.KeepsLookedUpNames(), kept);
      std::unique_ptr<TAnalysisManager> manager = MakeManager(config, std::make_unique<TFixedInterface>());
      TNoticeQueue notices;
      manager->SetNoticeQueue(&notices);
      manager->SetClassifyPoster([](TNetworkDevice *) {});
      manager->HandlePacket(MakePacket(test.Frame).get());
      // The sender is a device under every setting; only which evidence it holds changes.
      TNetworkDevice *device = manager->GetDeviceManager()->FindByIP(TIPAddress("198.18.1.30"));
      ASSERT_NE(device, nullptr) << "the sender is a device either way";
      if (kept) {
        EXPECT_GE(count(*device, test.NameForm), 1u) << device->GetEvidenceText();
      } else {
        EXPECT_EQ(count(*device, test.NameForm), 0u) << device->GetEvidenceText();
      }
      if (test.KeptForm != nullptr) {
        EXPECT_EQ(count(*device, test.KeptForm), 1u) << device->GetEvidenceText();
      }
      // Each case gets a fresh config and manager, so one setting cannot leak into the next.
      manager.reset();
      Drain(notices);
    }
  }
  // An mDNS announcement is what the device says of itself, not a name it
  // asked for: it stays when looked-up names are off.
  TAgentConfig config;
  ConfigureHomeNetworks(config);
  config.ParseLine("keep_looked_up_names=false");
  std::unique_ptr<TAnalysisManager> manager = MakeManager(config, std::make_unique<TFixedInterface>());
  TNoticeQueue notices;
  manager->SetNoticeQueue(&notices);
  manager->SetClassifyPoster([](TNetworkDevice *) {});
  // An mDNS answer on port 5353 from the same sender is the device's own announcement.
  manager->HandlePacket(MakePacket(FrameAround(payloads::MdnsPrinterAnswer, 17, 5353)).get());
  TNetworkDevice *device = manager->GetDeviceManager()->FindByIP(TIPAddress("198.18.1.30"));
  ASSERT_NE(device, nullptr);
  EXPECT_GE(count(*device, "mdns"), 1u) << device->GetEvidenceText();
  manager.reset();
  Drain(notices);
}

}  // namespace

// What a switch scan reports becomes devices and evidence on the analysis
// manager's own thread: devices behind the switch's ports (their MACs are the
// switch's word from then on), the subnets of its routes and interfaces that
// are home networks, and its CDP neighbours.
TEST_F(AnalysisManagerTest, SwitchFindingsMakeDevicesEvidenceAndSubnets) {
  TSwitchFindings findings;
  TSwitchData port;
  port.Name = "sw1.kvlab.test";
  port.IPAddress = "198.18.1.2";
  port.Port = "Fa0/4";
  port.Vlan = 10;
  // Each forwarding entry is a MAC, an address and the switch port data it was seen on.
  findings.Forwarding.push_back({TMacAddress("00:11:32:01:01:14"), TIPAddress("198.18.1.20"), port});
  port.Port = "Fa0/9";
  findings.Forwarding.push_back({TMacAddress(), TIPAddress("198.18.1.25"), port});                    // address only
  findings.Forwarding.push_back({TMacAddress("3c:d9:2b:01:01:15"), TIPAddress(), port});              // MAC only
  findings.Forwarding.push_back({TMacAddress("00:11:22:33:44:55"), TIPAddress("198.19.0.5"), port});  // not home
  findings.Subnets = {TCIDRBlock("198.18.2.0/24"), TCIDRBlock("198.19.0.0/16")};
  TSwitchNeighbour gw;
  gw.Address = TIPAddress("198.18.1.1");
  gw.Announcement.DeviceId = "gw.kvlab.test";
  gw.Announcement.Platform = "Cisco CISCO1941/K9";
  // The default-constructed second neighbour has no address and must yield no device.
  findings.Neighbours = {gw, TSwitchNeighbour{}};  // the second had no address that parsed
  const size_t subnetsBefore = Manager->GetDeviceManager()->GetSubnetCount();

  // The findings go straight to HandleScanResult on the test thread, as the analysis loop would
  // pass them.
  Manager->HandleScanResult(std::make_unique<TScanResult>(findings));

  TNetworkDevice *nas = Find("198.18.1.20");
  ASSERT_NE(nas, nullptr);
  EXPECT_EQ(nas->GetMacAddress().ToString(), "00:11:32:01:01:14");
  EXPECT_NE(Evidence(nas).find("Fa0/4"), std::string::npos) << Evidence(nas);
  // Frames claiming another MAC for it no longer change it.
  nas->SetMacAddress(TMacAddress("02:00:00:00:00:01"));
  EXPECT_EQ(nas->GetMacAddress().ToString(), "00:11:32:01:01:14");

  TNetworkDevice *addressOnly = Find("198.18.1.25");
  ASSERT_NE(addressOnly, nullptr);
  EXPECT_NE(Evidence(addressOnly).find("Fa0/9"), std::string::npos);
  TNetworkDevice *macOnly = Manager->GetDeviceManager()->FindByMAC(TMacAddress("3c:d9:2b:01:01:15"));
  ASSERT_NE(macOnly, nullptr);
  EXPECT_NE(Evidence(macOnly).find("sw1.kvlab.test"), std::string::npos);
  EXPECT_EQ(Find("198.19.0.5"), nullptr) << "outside the home networks";

  TNetworkDevice *router = Find("198.18.1.1");
  ASSERT_NE(router, nullptr);
  EXPECT_NE(Evidence(router).find("Cisco CISCO1941/K9"), std::string::npos) << Evidence(router);
  EXPECT_EQ(Manager->GetDeviceManager()->GetSubnetCount(), subnetsBefore + 1) << "only the home network is kept";
}
