// The verdict on a finished UDP port scan: the candidates no "port
// unreachable" struck become "udp_port" evidence unless the host looks silent.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "devices/NetworkDevice.h"
#include "scan/UDPPortTable.h"
#include "scan/UDPVerdict.h"

namespace {

using Texts = std::vector<std::string>;

const TIPAddress DeviceIP(0xC6120105u);  // 198.18.1.5

// Text forms of the values stored under name, in store order.
Texts ValuesOf(const TNetworkDevice &device, const std::string &name) {
  Texts values;
  for (const auto &[key, value] : device.GetEvidence())
    if (key == name)
      values.push_back(value.ToString());
  return values;
}

// Runs a UDP scan in which only the given ports stay candidates (every other
// port of the table answered "port unreachable"); returns the "udp_port"
// evidence afterwards.
Texts RunUDPScan(TNetworkDevice &device, const std::set<int32_t> &silentPorts) {
  const int32_t requestId = 77;
  device.AddScanStatus(requestId, "SCAN_UDP_PORTS");
  device.StartUDPScan(requestId);
  EXPECT_TRUE(device.IsUDPScanId(requestId));
  for (size_t index = 0; index < UDPPortCount; ++index)
    if (silentPorts.count(UDPPortTable[index]) == 0)
      device.RemoveUDPPort(static_cast<uint32_t>(UDPPortTable[index]));
  if (const auto candidates = device.CompleteScan(requestId))
    ReportOpenUDPPorts(device, *candidates);
  EXPECT_TRUE(device.IsUDPScanId(-1));
  EXPECT_FALSE(device.IsUDPCandidate(static_cast<uint32_t>(*silentPorts.begin())));
  return ValuesOf(device, "udp_port");
}

// The first n ports of the table at even positions: no two are neighbours.
std::set<int32_t> SpacedPorts(size_t n) {
  std::set<int32_t> ports;
  for (size_t index = 0; ports.size() < n; index += 2)
    ports.insert(UDPPortTable[index]);
  return ports;
}

Texts AsTexts(const std::set<int32_t> &ports) {
  Texts texts;
  for (int32_t port : ports)
    texts.push_back(std::to_string(port));
  return texts;
}

struct TUDPCase {
  const char *Name;
  std::set<int32_t> SilentPorts;
  Texts Reported;
};

TEST(UDPVerdict, CandidatesBecomeEvidenceUnlessTheHostLooksSilent) {
  // Table order starts 1, 5, 7, 9, 11, 13, 17, 18, ...
  const std::vector<TUDPCase> cases = {
      {"single port", {53}, {"53"}},
      {"one adjacent pair", {7, 9}, {"7", "9"}},
      {"first two entries", {1, 5}, {"1", "5"}},
      {"three adjacent entries", {7, 9, 11}, {}},
      {"three adjacent from the first entry", {1, 5, 7}, {}},
      {"a gap resets the pair counter", {7, 9, 13, 17}, {"7", "9", "13", "17"}},
      {"two pairs split by a gap", {1, 5, 9, 11}, {"1", "5", "9", "11"}},
      {"49 scattered ports", SpacedPorts(49), AsTexts(SpacedPorts(49))},
      {"50 scattered ports", SpacedPorts(50), {}},
      {"last entries of the table", {60177, 60179}, {"60177", "60179"}},
  };
  for (const TUDPCase &entry : cases) {
    SCOPED_TRACE(entry.Name);
    TNetworkDevice device(DeviceIP, false);
    EXPECT_EQ(RunUDPScan(device, entry.SilentPorts), entry.Reported);
  }
}

TEST(UDPVerdict, PortsOutsideTheTableAreNotReported) {
  TNetworkDevice device(DeviceIP, false);
  // 2 is not in the table; it stays a candidate but is never walked.
  EXPECT_EQ(RunUDPScan(device, {2, 53}), Texts{"53"});
}

TEST(UDPVerdict, SilentHostLosesEarlierUDPEvidenceToo) {
  TNetworkDevice device(DeviceIP, false);
  device.AddIntegerEvidence("udp_port", 161);
  EXPECT_TRUE(RunUDPScan(device, {7, 9, 11}).empty());
}

TEST(UDPVerdict, OnlyOneScanAtATime) {
  TNetworkDevice device(DeviceIP, false);
  EXPECT_FALSE(device.IsUDPCandidate(53));
  device.RemoveUDPPort(53);  // no scan in progress: nothing to do
  device.StartUDPScan(3);
  device.StartUDPScan(4);
  EXPECT_TRUE(device.IsUDPScanId(3));
  EXPECT_TRUE(device.IsUDPCandidate(53));
  EXPECT_EQ(device.CompleteScan(4), nullptr);  // not the UDP scan: candidates stay
  EXPECT_TRUE(device.IsUDPScanId(3));
  EXPECT_TRUE(device.IsUDPCandidate(53));
  const auto candidates = device.CompleteScan(3);  // every candidate stood: far too many to believe
  ASSERT_NE(candidates, nullptr);
  ReportOpenUDPPorts(device, *candidates);
  EXPECT_TRUE(ValuesOf(device, "udp_port").empty());
  device.StartUDPScan(4);
  EXPECT_TRUE(device.IsUDPScanId(4));
}

}  // namespace
