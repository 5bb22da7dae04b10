// The deferral list of the scan plan: its duplicate rules, the "RequeueScans"
// pass, and requests taken back after they were issued.
#include <gtest/gtest.h>

#include <algorithm>

#include "devices/DeviceManager.h"
#include "devices/NetworkDevice.h"
#include "scan/ScanPing.h"
#include "scan/ScanPlan.h"
#include "scan/ScanRequestFactory.h"
#include "scan/ScanService.h"
#include "scan/ScanSNMP.h"
#include "tests/common/SchedulerTestSupport.h"

namespace {

using namespace schedtest;

class DeferredScansTest : public testing::Test {
 protected:
  DeferredScansTest() {
    ConfigureSchedules(Config);
    PermittedDevice = new TNetworkDevice(Permitted, true);
    ForbiddenDevice = new TNetworkDevice(Forbidden, true);
    Devices.AddDevice(PermittedDevice);
    Devices.AddDevice(ForbiddenDevice);
    Plan.SetScanRequestQueue(&Requests);
  }

  // A request of the device, as the plan makes them.
  std::unique_ptr<TScanRequest> RequestFor(int32_t type, const TNetworkDevice *device) {
    std::unique_ptr<TScanRequest> request(CreateScanRequest(type, device->GetIPAddress(), nullptr));
    request->SetDeviceId(device->GetId());
    return request;
  }
  std::vector<TDeferredScans::TView> Deferred() const { return Plan.GetDeferredScans().View(); }
  size_t StatusEvidence(const TNetworkDevice &device, const char *text) {
    size_t count = 0;
    for (const auto &[name, value] : device.GetEvidence())
      count += name == "scan_status" && value.ToString() == text;
    return count;
  }

  TAgentConfig Config;
  TScanControl Control;  // outlives the fake requests the plan deletes
  TScanRequestQueue Requests;
  TDeviceManager Devices;
  TNetworkDevice *PermittedDevice;
  TNetworkDevice *ForbiddenDevice;
  std::vector<TNetworkDevice *> Classified;
  TScanPlan Plan{TScanPlan::TSettings{&Config, nullptr,
                                      [this](TNetworkDevice *device) { Classified.push_back(device); },
                                      [] { return true; }, nullptr, &Devices}};
};

TEST_F(DeferredScansTest, DeferralIsAnnouncedAndKept) {
  TLogCapture log;
  std::unique_ptr<TScanRequest> request = RequestFor(SCAN_TCP_PORTS, ForbiddenDevice);
  const TScanRequest *kept = request.get();
  Plan.Defer(std::move(request), false);
  EXPECT_EQ(log.Count("SCAN_TCP_PORTS against 198.18.9.5 is currently not permitted. Deferring until later.\n"), 1u)
      << log.Text();
  auto deferred = Deferred();
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(deferred[0].Request, kept);
  EXPECT_EQ(deferred[0].DeviceId, ForbiddenDevice->GetId());
}

TEST_F(DeferredScansTest, SecondDeferralOfOneRequestForOneDeviceIsDiscarded) {
  TLogCapture log(DEBUG_SCAN_SCHEDULE);
  auto fake = [&](int32_t type, TNetworkDevice *device) {
    auto request = std::make_unique<TFakeScan>(type, device->GetIPAddress(), nullptr, &Control);
    request->SetDeviceId(device->GetId());
    return request;
  };
  Plan.Defer(fake(SCAN_TCP_PORTS, ForbiddenDevice), false);
  Plan.Defer(fake(SCAN_TCP_PORTS, ForbiddenDevice), false);
  EXPECT_EQ(log.Count("Deferred SCAN_TCP_PORTS against 198.18.9.5 already exists. Discarding!\n"), 1u) << log.Text();
  EXPECT_EQ(Control.Deleted.load(), 1) << "the discarded request is deleted";
  // Other kinds, and the same kind for another device, are kept.
  Plan.Defer(fake(SCAN_UDP_PORTS, ForbiddenDevice), false);
  Plan.Defer(fake(SCAN_TCP_PORTS, PermittedDevice), false);
  EXPECT_EQ(Deferred().size(), 3u);
  EXPECT_EQ(Control.Deleted.load(), 1);
  Plan.ClearDeferred();
  EXPECT_EQ(Control.Deleted.load(), 4);
}

// Several probes of one device are deferred at once when its schedule
// closes: each is a request of its own (port, request text, OID) and each
// answer is wanted. Judged by (type, address) alone, all but one were lost.
TEST_F(DeferredScansTest, ProbesOfOneDeviceThatAskDifferentThingsAreAllKept) {
  TLogCapture quiet;
  const TIPAddress address = ForbiddenDevice->GetIPAddress();
  std::vector<std::unique_ptr<TScanRequest>> probes;
  probes.push_back(std::make_unique<TScanService>(address, 80, 6, false, "GET / HTTP/1.0\\r\\n\\r\\n"));
  probes.push_back(std::make_unique<TScanService>(address, 8080, 6, false, "GET / HTTP/1.0\\r\\n\\r\\n"));
  probes.push_back(std::make_unique<TScanService>(address, 443, 6, true, "GET / HTTP/1.0\\r\\n\\r\\n"));
  probes.push_back(std::make_unique<TScanService>(address, 443, 6, false, "\\x16\\x03\\x01"));
  probes.push_back(std::make_unique<TScanSNMP>(address, "1.3.6.1.2.1.1.1.0", std::vector<std::string>{"public"}));
  probes.push_back(std::make_unique<TScanSNMP>(address, "1.3.6.1.2.1.1.5.0", std::vector<std::string>{"public"}));
  for (auto &probe : probes) {
    probe->SetDeviceId(ForbiddenDevice->GetId());
    Plan.Defer(std::move(probe), false);
  }
  EXPECT_EQ(Deferred().size(), 6u);
  // The very same probe again is still one too many.
  auto again = std::make_unique<TScanService>(address, 80, 6, false, "GET / HTTP/1.0\\r\\n\\r\\n");
  again->SetDeviceId(ForbiddenDevice->GetId());
  Plan.Defer(std::move(again), false);
  EXPECT_EQ(Deferred().size(), 6u);
}

TEST_F(DeferredScansTest, SweepsAreComparedByBlock) {
  TLogCapture log(DEBUG_SCAN_SCHEDULE);
  Plan.Defer(std::make_unique<TScanPing>(TCIDRBlock("198.18.9.0/24")), false);
  Plan.Defer(std::make_unique<TScanPing>(TCIDRBlock("198.18.9.0/24")), false);
  EXPECT_EQ(log.Count("Deferred SCAN_PING against 198.18.9.0/24 already exists. Discarding!\n"), 1u) << log.Text();
  Plan.Defer(std::make_unique<TScanPing>(TCIDRBlock("198.18.2.0/24")), false);
  Plan.Defer(std::make_unique<TScanPing>(TCIDRBlock("198.18.9.0/25")), false);
  EXPECT_EQ(Deferred().size(), 3u) << "a different block, or the same address with another mask, is kept";
}

TEST_F(DeferredScansTest, RequestsWithoutDeviceOtherThanSweepsAreNotMerged) {
  Plan.Defer(std::make_unique<TFakeScan>(SCAN_NMAP, Forbidden, nullptr, &Control), false);
  Plan.Defer(std::make_unique<TFakeScan>(SCAN_NMAP, Forbidden, nullptr, &Control), false);
  EXPECT_EQ(Deferred().size(), 2u);
  EXPECT_EQ(Control.Deleted.load(), 0);
}

TEST_F(DeferredScansTest, RequeueReissuesPermittedAndKeepsTheRest) {
  Config.SetRunning(false);  // nothing is permitted while the engine is disabled
  std::vector<const TScanRequest *> expected;
  {
    TLogCapture quiet;
    for (int32_t type : {SCAN_TCP_PORTS, SCAN_UDP_PORTS, SCAN_DNS_QUERY}) {
      auto request = RequestFor(type, PermittedDevice);
      expected.push_back(request.get());
      Plan.Defer(std::move(request), false);
    }
    Plan.Defer(RequestFor(SCAN_NMAP, ForbiddenDevice), false);
    auto sweep = std::make_unique<TScanPing>(TCIDRBlock("198.18.2.0/24"));
    expected.push_back(sweep.get());
    Plan.Defer(std::move(sweep), false);
  }
  {
    TLogCapture log(DEBUG_SCAN_SCHEDULE);
    Plan.RequeueDeferred();
    EXPECT_EQ(log.Count("is now permitted"), 0u);
    EXPECT_EQ(log.Count("Deferred SCAN_TCP_PORTS against 198.18.1.20 is still not permitted. Continuing.\n"), 1u);
    EXPECT_EQ(log.Count("is still not permitted. Continuing.\n"), 5u) << log.Text();
  }
  EXPECT_TRUE(Requests.IsEmpty());
  EXPECT_EQ(PermittedDevice->GetPendingScanCount(), 0u);

  Config.SetRunning(true);
  TLogCapture log(DEBUG_SCAN_SCHEDULE);
  Plan.RequeueDeferred();
  EXPECT_EQ(
      log.Count(
          "SCAN_TCP_PORTS against 198.18.1.20 is now permitted by the corresponding subnet's schedule. Reissuing.\n"),
      1u)
      << log.Text();
  EXPECT_EQ(log.Count("Deferred SCAN_NMAP against 198.18.9.5 is still not permitted. Continuing.\n"), 1u);

  // Reissued in list order, with a normal Put: the oldest is taken first.
  std::vector<std::unique_ptr<TScanRequest>> taken = TakeAll(Requests);
  std::vector<const TScanRequest *> takenPointers;
  for (const auto &request : taken)
    takenPointers.push_back(request.get());
  EXPECT_EQ(takenPointers, expected);
  // The plan records the reissued scans as pending again, and the port
  // scans are marked so their results release the follow-up probes.
  EXPECT_EQ(PermittedDevice->GetPendingScanCount(), 3u);
  EXPECT_TRUE(Plan.IsTCPScan(*PermittedDevice, taken[0]->GetRequestId()));
  EXPECT_TRUE(Plan.IsUDPCandidate(*PermittedDevice, 161)) << "its UDP scan is under way";
  auto left = Deferred();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(std::string(left[0].Request->GetName()), "SCAN_NMAP");
}

TEST_F(DeferredScansTest, ScanTakenBackAfterIssueIsNotRecordedTwice) {
  TLogCapture quiet;
  Plan.Issue(PermittedDevice, false);
  const size_t pending = PermittedDevice->GetPendingScanCount();
  ASSERT_GT(pending, 0u);
  std::vector<std::unique_ptr<TScanRequest>> issued = TakeAll(Requests);
  auto tcp = std::find_if(issued.begin(), issued.end(), [](const auto &r) { return r->GetType() == SCAN_TCP_PORTS; });
  ASSERT_NE(tcp, issued.end());
  Plan.Defer(std::move(*tcp), true);
  Plan.RequeueDeferred();
  EXPECT_EQ(PermittedDevice->GetPendingScanCount(), pending);
  EXPECT_EQ(StatusEvidence(*PermittedDevice, "SCAN_TCP_PORTS: false"), 1u);
}

// A scan the scheduler takes back from the queue (or from a killed thread)
// is pending on its device. When the list already holds the same request for
// that device, the taken-back one is discarded: its pending state must be
// settled with it, or the device waits for it for ever; and when it was the
// device's last pending scan, the device is classified then, as a completed
// scan would have it, not a quarter of an hour later by the periodic task.
TEST_F(DeferredScansTest, DiscardedTakenBackScanSettlesItsPendingStateAndClassifies) {
  TLogCapture quiet;
  Config.SetRunning(false);  // the plan's scans of the device are all deferred
  Plan.Issue(ForbiddenDevice, false);
  Config.SetRunning(true);
  Classified.clear();
  // Its TCP scan was issued once (recorded as pending) and is taken back
  // while the list holds one already.
  Plan.IssueProbe(ForbiddenDevice, "snmp", "snmp_sysdescr", 161);
  std::vector<std::unique_ptr<TScanRequest>> issued = TakeAll(Requests);
  ASSERT_EQ(issued.size(), 1u);
  ASSERT_EQ(ForbiddenDevice->GetPendingScanCount(), 1u);
  Plan.Defer(std::move(issued[0]), true);
  ASSERT_EQ(ForbiddenDevice->GetPendingScanCount(), 1u) << "deferred, still pending";
  // The same request issued again and taken back: discarded, settled.
  Plan.IssueProbe(ForbiddenDevice, "snmp", "snmp_sysdescr", 161);
  issued = TakeAll(Requests);
  ASSERT_EQ(ForbiddenDevice->GetPendingScanCount(), 2u);
  Plan.Defer(std::move(issued[0]), true);
  EXPECT_EQ(ForbiddenDevice->GetPendingScanCount(), 1u);
  EXPECT_TRUE(Classified.empty()) << "one scan is still pending";
  EXPECT_EQ(StatusEvidence(*ForbiddenDevice, "SCAN_SNMP: true"), 1u);
}

TEST_F(DeferredScansTest, LastPendingScanDiscardedClassifiesTheDevice) {
  TLogCapture quiet;
  Plan.IssueProbe(PermittedDevice, "snmp", "snmp_sysname", 161);
  std::vector<std::unique_ptr<TScanRequest>> first = TakeAll(Requests);
  Plan.Defer(std::make_unique<TFakeScan>(SCAN_NMAP, Permitted, nullptr), false);  // another request, no device
  auto waiting = std::make_unique<TScanSNMP>(Permitted, "1.3.6.1.2.1.1.5.0", std::vector<std::string>{"public"});
  waiting->SetDeviceId(PermittedDevice->GetId());
  Plan.Defer(std::move(waiting), false);
  ASSERT_EQ(PermittedDevice->GetPendingScanCount(), 1u);
  Classified.clear();
  Plan.Defer(std::move(first[0]), true);  // the same probe: discarded
  EXPECT_EQ(PermittedDevice->GetPendingScanCount(), 0u);
  ASSERT_EQ(Classified.size(), 1u);
  EXPECT_EQ(Classified[0], PermittedDevice);
}

TEST_F(DeferredScansTest, EmptyListIsReported) {
  TLogCapture log(DEBUG_SCAN_SCHEDULE);
  Plan.RequeueDeferred();
  EXPECT_EQ(log.Count("Looking for deferred scans that should be reissued.\n"), 1u);
  EXPECT_EQ(log.Count("No deferred scans to reissue.\n"), 1u);
}

}  // namespace
