// The verdict on a finished UDP port scan: the candidates no "port
// unreachable" struck become "udp_port" evidence unless the host looks silent.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/NetworkDevice.h"
#include "scan/ScanPlan.h"
#include "scan/ScanUDP.h"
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

// A plan that only keeps books: no queue, no schedules, nothing classified.
std::unique_ptr<TScanPlan> BookkeepingPlan() {
  return std::make_unique<TScanPlan>(
      TScanPlan::TSettings{nullptr, nullptr, [](TNetworkDevice *) {}, [] { return true; }, nullptr, nullptr});
}

// The result of a request as a scanning thread posts it.
std::unique_ptr<TScanResult> ResultOf(const TScanRequest &request) {
  auto result = std::make_unique<TScanResult>(request.GetTarget());
  result->SetRequestId(request.GetRequestId());
  return result;
}

// Runs a UDP scan in which only the given ports stay candidates (every other
// port of the table answered "port unreachable"); returns the "udp_port"
// evidence afterwards.
Texts RunUDPScan(TNetworkDevice &device, const std::set<int32_t> &silentPorts) {
  std::unique_ptr<TScanPlan> plan = BookkeepingPlan();
  const TScanUDP request(DeviceIP);
  plan->RecordIssued(&device, request);
  EXPECT_TRUE(plan->IsUDPScan(device, request.GetRequestId()));
  for (size_t index = 0; index < UDPPortCount; ++index)
    if (silentPorts.count(UDPPortTable[index]) == 0)
      plan->StrikeUDPPort(device, static_cast<uint32_t>(UDPPortTable[index]));
  plan->TakeResult(&device, *ResultOf(request));
  EXPECT_FALSE(plan->IsUDPScan(device, request.GetRequestId()));
  EXPECT_FALSE(plan->IsUDPCandidate(device, static_cast<uint32_t>(*silentPorts.begin())));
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
  std::unique_ptr<TScanPlan> plan = BookkeepingPlan();
  EXPECT_FALSE(plan->IsUDPCandidate(device, 53));
  plan->StrikeUDPPort(device, 53);  // no scan in progress: nothing to do
  EXPECT_THROW(plan->StrikeUDPPort(device, 65536), std::out_of_range);
  // The last port is a port like the others: it leaves the candidates, its
  // neighbour stays.
  const TScanUDP first(DeviceIP), second(DeviceIP);
  plan->RecordIssued(&device, first);
  plan->RecordIssued(&device, second);
  EXPECT_TRUE(plan->IsUDPScan(device, first.GetRequestId()));
  EXPECT_TRUE(plan->IsUDPCandidate(device, 53));
  plan->TakeResult(&device, *ResultOf(second));  // not the UDP scan: candidates stay
  EXPECT_TRUE(plan->IsUDPScan(device, first.GetRequestId()));
  EXPECT_TRUE(plan->IsUDPCandidate(device, 53));
  plan->TakeResult(&device, *ResultOf(first));  // every candidate stood: far too many to believe
  EXPECT_TRUE(ValuesOf(device, "udp_port").empty());
  EXPECT_EQ(device.GetPendingScanCount(), 0u);
  const TScanUDP third(DeviceIP);
  plan->RecordIssued(&device, third);
  EXPECT_TRUE(plan->IsUDPScan(device, third.GetRequestId()));
}

}  // namespace
