// The deferral list: DeferScan's duplicate rules and the "RequeueScans" pass.
#include <gtest/gtest.h>

#include "devices/NetworkDevice.h"
#include "scan/ScanPing.h"
#include "scan/ScanRequestFactory.h"
#include "tests/common/SchedulerTestSupport.h"

namespace {

using namespace schedtest;

class DeferredScansTest : public testing::Test {
 protected:
  void SetUp() override {
    ConfigureSchedules();
    ClearDeferredScans();
  }
  void TearDown() override {
    GlobalConfig.SetRunning(true);
    ClearDeferredScans();
    DeleteQueuedRequests(Requests);
  }

  // Outlives the fake requests TearDown deletes.
  TScanControl Control;
  TEventQueue Requests;
  TNetworkDevice PermittedDevice{Permitted, true};
  TNetworkDevice ForbiddenDevice{Forbidden, true};
};

TEST_F(DeferredScansTest, DeferralIsAnnouncedAndKept) {
  TLogCapture log;
  TScanRequest *request = CreateScanRequest(SCAN_TCP_PORTS, Forbidden, nullptr);
  DeferScan(request, &ForbiddenDevice);
  EXPECT_EQ(log.Count("SCAN_TCP_PORTS against 198.18.9.5 is currently not permitted. Deferring until later.\n"), 1u)
      << log.Text();
  auto deferred = Deferred();
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(deferred[0].Request, request);
  EXPECT_EQ(deferred[0].Device, &ForbiddenDevice);
}

TEST_F(DeferredScansTest, SecondDeferralOfOneKindForOneAddressIsDiscarded) {
  TLogCapture log(DEBUG_SCAN_SCHEDULE);
  DeferScan(new TFakeScan(SCAN_TCP_PORTS, Forbidden, nullptr, &Control), &ForbiddenDevice);
  // Another device object with the same address counts as the same device.
  TNetworkDevice sameAddress(Forbidden, true);
  DeferScan(new TFakeScan(SCAN_TCP_PORTS, Forbidden, nullptr, &Control), &sameAddress);
  EXPECT_EQ(log.Count("Deferred SCAN_TCP_PORTS against 198.18.9.5 already exists. Discarding!\n"), 1u) << log.Text();
  EXPECT_EQ(Control.Deleted.load(), 1) << "the discarded request is deleted";
  // Other kinds, and the same kind for another device, are kept.
  DeferScan(new TFakeScan(SCAN_UDP_PORTS, Forbidden, nullptr, &Control), &ForbiddenDevice);
  DeferScan(new TFakeScan(SCAN_TCP_PORTS, Permitted, nullptr, &Control), &PermittedDevice);
  EXPECT_EQ(Deferred().size(), 3u);
  EXPECT_EQ(Control.Deleted.load(), 1);
  ClearDeferredScans();
  EXPECT_EQ(Control.Deleted.load(), 4);
}

TEST_F(DeferredScansTest, SweepsAreComparedByBlock) {
  TLogCapture log(DEBUG_SCAN_SCHEDULE);
  DeferScan(new TScanPing(TCIDRBlock("198.18.9.0/24")), nullptr);
  DeferScan(new TScanPing(TCIDRBlock("198.18.9.0/24")), nullptr);
  EXPECT_EQ(log.Count("Deferred SCAN_PING against 198.18.9.0/24 already exists. Discarding!\n"), 1u) << log.Text();
  DeferScan(new TScanPing(TCIDRBlock("198.18.2.0/24")), nullptr);
  DeferScan(new TScanPing(TCIDRBlock("198.18.9.0/25")), nullptr);
  EXPECT_EQ(Deferred().size(), 3u) << "a different block, or the same address with another mask, is kept";
}

TEST_F(DeferredScansTest, RequestsWithoutDeviceOtherThanSweepsAreNotMerged) {
  DeferScan(new TFakeScan(SCAN_NMAP, Forbidden, nullptr, &Control), nullptr);
  DeferScan(new TFakeScan(SCAN_NMAP, Forbidden, nullptr, &Control), nullptr);
  EXPECT_EQ(Deferred().size(), 2u);
  EXPECT_EQ(Control.Deleted.load(), 0);
}

TEST_F(DeferredScansTest, RequeueReissuesPermittedAndKeepsTheRest) {
  GlobalConfig.SetRunning(false);  // nothing is permitted while the engine is disabled
  TScanRequest *tcp = CreateScanRequest(SCAN_TCP_PORTS, Permitted, nullptr);
  TScanRequest *udp = CreateScanRequest(SCAN_UDP_PORTS, Permitted, nullptr);
  TScanRequest *dns = CreateScanRequest(SCAN_DNS_QUERY, Permitted, nullptr);
  TScanRequest *forbidden = CreateScanRequest(SCAN_NMAP, Forbidden, nullptr);
  auto *sweep = new TScanPing(TCIDRBlock("198.18.2.0/24"));
  {
    TLogCapture quiet;
    DeferScan(tcp, &PermittedDevice);
    DeferScan(udp, &PermittedDevice);
    DeferScan(dns, &PermittedDevice);
    DeferScan(forbidden, &ForbiddenDevice);
    DeferScan(sweep, nullptr);
  }
  {
    TLogCapture log(DEBUG_SCAN_SCHEDULE);
    RequeueDeferredScans(Requests);
    EXPECT_EQ(log.Count("is now permitted"), 0u);
    EXPECT_EQ(log.Count("Deferred SCAN_TCP_PORTS against 198.18.1.20 is still not permitted. Continuing.\n"), 1u);
    EXPECT_EQ(log.Count("is still not permitted. Continuing.\n"), 5u) << log.Text();
  }
  EXPECT_TRUE(Requests.IsEmpty());
  EXPECT_EQ(PermittedDevice.GetPendingScanCount(), 0u);

  GlobalConfig.SetRunning(true);
  TLogCapture log(DEBUG_SCAN_SCHEDULE);
  RequeueDeferredScans(Requests);
  EXPECT_EQ(
      log.Count(
          "SCAN_TCP_PORTS against 198.18.1.20 is now permitted by the corresponding subnet's schedule. Reissuing.\n"),
      1u)
      << log.Text();
  EXPECT_EQ(log.Count("Deferred SCAN_NMAP against 198.18.9.5 is still not permitted. Continuing.\n"), 1u);

  // Reissued in list order, with a normal Put: the oldest is taken first.
  std::vector<TScanRequest *> taken;
  for (auto &event : TakeEvents(Requests)) {
    EXPECT_EQ(event->GetType(), EVT_SCAN_REQUEST);
    taken.push_back(event->GetScanRequest());
  }
  EXPECT_EQ(taken, (std::vector<TScanRequest *>{tcp, udp, dns, sweep}));
  // The device records the reissued scans as pending again, and the port
  // scans are marked so their results release the follow-up probes.
  EXPECT_EQ(PermittedDevice.GetPendingScanCount(), 3u);
  EXPECT_TRUE(PermittedDevice.IsTCPScanId(tcp->GetRequestId()));
  EXPECT_TRUE(PermittedDevice.IsUDPScanId(udp->GetRequestId()));
  auto left = Deferred();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Request, forbidden);
  for (TScanRequest *request : taken)
    delete request;
}

TEST_F(DeferredScansTest, ScanTakenBackAfterIssueIsNotRecordedTwice) {
  TScanRequest *tcp = CreateScanRequest(SCAN_TCP_PORTS, Permitted, nullptr);
  PermittedDevice.AddScanStatus(tcp->GetRequestId(), tcp->GetName());
  PermittedDevice.SetTCPScanId(tcp->GetRequestId());
  {
    TLogCapture quiet;
    DeferScan(tcp, &PermittedDevice, true);
    RequeueDeferredScans(Requests);
  }
  EXPECT_EQ(PermittedDevice.GetPendingScanCount(), 1u);
  size_t statusEvidence = 0;
  for (const auto &[name, value] : PermittedDevice.GetEvidence())
    statusEvidence += name == "scan_status";
  EXPECT_EQ(statusEvidence, 1u);
  DeleteQueuedRequests(Requests);
}

// A scan the scheduler takes back from the queue (or from a killed thread)
// is pending on its device. When the list already holds one of its kind for
// that device, the taken-back one is discarded: its pending state must be
// completed with it, or the device waits for it for ever and is never
// classified or scanned again.
TEST_F(DeferredScansTest, DiscardedTakenBackScanCompletesItsPendingState) {
  TLogCapture quiet;
  DeferScan(CreateScanRequest(SCAN_TCP_PORTS, Forbidden, nullptr), &ForbiddenDevice);
  TScanRequest *takenBack = CreateScanRequest(SCAN_TCP_PORTS, Forbidden, nullptr);
  const int32_t id = takenBack->GetRequestId();
  ForbiddenDevice.AddScanStatus(id, takenBack->GetName());
  ASSERT_EQ(ForbiddenDevice.GetPendingScanCount(), 1u);

  DeferScan(takenBack, &ForbiddenDevice, true);
  EXPECT_EQ(Deferred().size(), 1u) << "the duplicate was discarded";
  EXPECT_EQ(ForbiddenDevice.GetPendingScanCount(), 0u);
  bool completed = false;
  for (const auto &[name, value] : ForbiddenDevice.GetEvidence())
    completed =
        completed || (name == "scan_status" && value.ToString().find("SCAN_TCP_PORTS: true") != std::string::npos);
  EXPECT_TRUE(completed);

  // One deferred at issue time was never recorded: nothing to complete.
  TNetworkDevice other(Forbidden, true);
  other.AddScanStatus(999999, "SCAN_TCP_PORTS");
  DeferScan(CreateScanRequest(SCAN_TCP_PORTS, Forbidden, nullptr), &other);
  EXPECT_EQ(other.GetPendingScanCount(), 1u);
}

TEST_F(DeferredScansTest, EmptyListIsReported) {
  TLogCapture log(DEBUG_SCAN_SCHEDULE);
  RequeueDeferredScans(Requests);
  EXPECT_EQ(log.Count("Looking for deferred scans that should be reissued.\n"), 1u);
  EXPECT_EQ(log.Count("No deferred scans to reissue.\n"), 1u);
}

}  // namespace
