// The scheduler's task list and loop, the network sweep task and the queue
// pass of "StopScans".
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/TollardUtils.h"
#include "devices/DeviceManager.h"
#include "engine/SchedulerThread.h"
#include "scan/ScanARP.h"
#include "scan/ScanContext.h"
#include "scan/ScanPlan.h"
#include "tests/common/SchedulerTestSupport.h"

namespace {

using namespace schedtest;

class SchedulerTest : public testing::Test {
 protected:
  SchedulerTest() { ConfigureSchedules(Config); }

  TSchedulerLinks Links() {
    TSchedulerLinks links;
    links.Config = &Config;
    links.RequestQueue = &Requests;
    links.Devices = &Devices;
    links.Plan = &Plan;
    links.Context = &Context;
    links.RequeueCommands = [this] { ++RequeueCommandRuns; };
    return links;
  }
  std::vector<TDeferredScans::TView> Deferred() const { return Plan.GetDeferredScans().View(); }

  TAgentConfig Config;
  TScanControl Control;  // outlives the fake requests the queue and the plan delete
  TScanRequestQueue Requests;
  TDeviceManager Devices;
  TScanContext Context{&Config, nullptr, &Devices};
  TScanPlan Plan{
      TScanPlan::TSettings{&Config, nullptr, [](TNetworkDevice *) {}, [] { return true; }, nullptr, &Devices}};
  std::atomic<int> RequeueCommandRuns{0};
};

TEST_F(SchedulerTest, TasksRegisteredInOrder) {
  TLogCapture log(DEBUG_SCHEDULER);
  {
    TSchedulerThread scheduler(Links());
    EXPECT_EQ(scheduler.GetTaskNames(),
              (std::vector<std::string>{"DumpData", "RequeueScans", "StopScans", "RequeueCmds"}));
  }
  EXPECT_EQ(log.Count("Adding scheduled task (Name: DumpData, Period: 60).\n"), 1u) << log.Text();
  Config.SetNoDiscovery(false);
  TSchedulerThread scheduler(Links());
  EXPECT_EQ(scheduler.GetTaskNames(), (std::vector<std::string>{"DumpData", "ScanSwitches", "ScanNetwork",
                                                                "RequeueScans", "StopScans", "RequeueCmds"}));
  EXPECT_EQ(log.Count("Adding scheduled task (Name: ScanNetwork, Period: 86400).\n"), 1u);
}

TEST_F(SchedulerTest, FirstPassRunsEveryTaskOnceInOrder) {
  TLogCapture log(DEBUG_SCHEDULER);
  TSchedulerThread scheduler(Links());
  std::atomic<int> classifyRuns{0};
  std::atomic<int> argumentSeen{-1};
  scheduler.AddTask("ClassifyDevices", 900, [&](int argument) {
    argumentSeen = argument;
    ++classifyRuns;
  });
  ASSERT_EQ(scheduler.Start(), 0);
  for (int waited = 0; classifyRuns.load() == 0 && waited < 200; ++waited)
    SleepMs(50);
  // A second pass a second later finds nothing due.
  SleepMs(2500);
  scheduler.Terminate();
  EXPECT_EQ(scheduler.Join(), 0);

  EXPECT_EQ(classifyRuns.load(), 1);
  EXPECT_EQ(argumentSeen.load(), 0);
  EXPECT_EQ(RequeueCommandRuns.load(), 1);
  const std::string text = log.Text();
  size_t previous = 0;
  for (const char *name : {"DumpData", "RequeueScans", "StopScans", "RequeueCmds", "ClassifyDevices"}) {
    const std::string running = std::string("Running ") + name + " task.\n";
    const std::string completed = std::string(name) + " completed run.\n";
    EXPECT_EQ(log.Count(running), 1u) << name;
    EXPECT_EQ(log.Count(completed), 1u) << name;
    size_t at = text.find(running);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, previous) << name << " ran out of order";
    EXPECT_LT(at, text.find(completed)) << name;
    previous = at;
  }
}

TEST_F(SchedulerTest, CancelledLikeAtShutdownTheThreadEnds) {
  TSchedulerThread scheduler(Links());
  ASSERT_EQ(scheduler.Start(), 0);
  for (int waited = 0; RequeueCommandRuns.load() == 0 && waited < 200; ++waited)
    SleepMs(50);
  scheduler.Cancel();
  EXPECT_TRUE(scheduler.WaitForExit(10));
}

TEST_F(SchedulerTest, FailingTaskDoesNotStopTheOthers) {
  TLogCapture log;
  TSchedulerThread scheduler(Links());
  std::atomic<bool> laterRan{false};
  scheduler.AddTask("Broken", 60, [](int) { throw std::runtime_error("No IP address found for interface: kv0"); });
  scheduler.AddTask("Later", 60, [&](int) { laterRan = true; });
  ASSERT_EQ(scheduler.Start(), 0);
  for (int waited = 0; !laterRan.load() && waited < 200; ++waited)
    SleepMs(50);
  scheduler.Terminate();
  scheduler.Join();
  EXPECT_TRUE(laterRan.load());
  EXPECT_EQ(log.Count("ERROR: Scheduled task Broken failed: No IP address found for interface: kv0\n"), 1u)
      << log.Text();
}

TEST_F(SchedulerTest, ScanNetworkQueuesPermittedPingSweepsAndDefersTheRest) {
  TSchedulerThread scheduler(Links());
  // A sweep already exists (queued, running or deferred): no second one.
  Context.SubnetSweepPending() = true;
  TLogCapture log;
  scheduler.ScanNetwork();
  Context.SubnetSweepPending() = false;
  std::vector<std::string> queued;
  for (auto &request : TakeAll(Requests))
    queued.push_back(request->GetDescription());
  // 198.18.10.0/24 permits the sweeps (and nothing else).
  EXPECT_EQ(queued, (std::vector<std::string>{"Ping scanning 198.18.1.0/24", "Ping scanning 198.18.2.0/24",
                                              "Ping scanning 198.18.10.0/24"}));
  EXPECT_EQ(log.Count("Deferring ping scan ageinst 198.18.9.0/24.\n"), 1u) << log.Text();
  auto deferred = Deferred();
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(deferred[0].DeviceId, 0u);
  EXPECT_EQ(deferred[0].Request->GetType(), SCAN_PING);
  // The next day's run defers the same sweep again: it is not kept twice.
  Context.SubnetSweepPending() = true;
  scheduler.ScanNetwork();
  Context.SubnetSweepPending() = false;
  EXPECT_EQ(Deferred().size(), 1u);
}

TEST_F(SchedulerTest, StopScansDefersForbiddenQueuedRequestsNewestFirst) {
  auto *device = new TNetworkDevice(Forbidden, true);
  Devices.AddDevice(device);
  auto make = [&](int32_t type, const TIPAddress &target, bool ofDevice) {
    auto request = std::make_unique<TFakeScan>(type, target, nullptr, &Control);
    if (ofDevice)
      request->SetDeviceId(device->GetId());
    return request;
  };
  std::vector<std::unique_ptr<TScanRequest>> requests;
  requests.push_back(make(SCAN_TCP_PORTS, Permitted, false));
  requests.push_back(make(SCAN_TCP_PORTS, Forbidden, true));
  requests.push_back(make(SCAN_DNS_QUERY, Forbidden, true));  // DNS is permitted there
  requests.push_back(make(SCAN_UDP_PORTS, Forbidden, true));
  requests.push_back(make(SCAN_NMAP, TIPAddress("198.18.9.77"), false));  // no device's plan
  requests.push_back(make(SCAN_NMAP, TIPAddress(), false));
  std::vector<const TScanRequest *> pointers;
  for (auto &request : requests) {
    pointers.push_back(request.get());
    Requests.Put(std::move(request));
  }
  const TScanRequest *permittedOld = pointers[0], *forbiddenTcp = pointers[1], *forbiddenDns = pointers[2],
                     *forbiddenUdp = pointers[3], *unknownTarget = pointers[4], *unsetTarget = pointers[5];

  TSchedulerThread scheduler(Links());
  TLogCapture log(DEBUG_SCAN_SCHEDULE);
  scheduler.StopScans();

  EXPECT_EQ(log.Count("Examining scan request queue for scans that should be deferred.\n"), 1u);
  EXPECT_EQ(log.Count("SCAN_TCP_PORTS against 198.18.9.5 is not permitted. Remove from scan request queue and "
                      "deferring.\n"),
            1u)
      << log.Text();
  EXPECT_EQ(log.Count("Looking for currently running scans that should be killed.\n"), 1u);
  auto deferred = Deferred();
  ASSERT_EQ(deferred.size(), 3u);
  EXPECT_EQ(deferred[0].Request, unknownTarget);
  EXPECT_EQ(deferred[0].DeviceId, 0u) << "no device's request: deferred without one";
  EXPECT_EQ(deferred[1].Request, forbiddenUdp);
  EXPECT_EQ(deferred[1].DeviceId, device->GetId());
  EXPECT_TRUE(deferred[1].ScanRecorded);
  EXPECT_EQ(deferred[2].Request, forbiddenTcp);
  std::vector<const TScanRequest *> left;
  std::vector<std::unique_ptr<TScanRequest>> taken = TakeAll(Requests);
  for (const auto &request : taken)
    left.push_back(request.get());
  EXPECT_EQ(left, (std::vector<const TScanRequest *>{permittedOld, forbiddenDns, unsetTarget}));
  taken.clear();
  EXPECT_EQ(Control.Deleted.load(), 3) << "deferred requests are not deleted";
}

}  // namespace
