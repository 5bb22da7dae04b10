// "StopScans" against real scanning threads: a running scan whose subnet's
// schedule forbids it is killed, leaves nothing held, is deferred intact, and
// the replacement thread serves the queue.
#include <gtest/gtest.h>
#include <pthread.h>

#include <set>
#include <vector>

#include "base/TollardUtils.h"
#include "devices/DeviceManager.h"
#include "engine/SchedulerThread.h"
#include "scan/ScanPlan.h"
#include "scan/ScanThread.h"
#include "tests/common/SchedulerTestSupport.h"

namespace {

using namespace schedtest;

constexpr int ThreadCount = 3;

class StopScansTest : public testing::Test {
 protected:
  void SetUp() override {
    ConfigureSchedules(Config);
    {
      TLocker guard(ScanThreadsLock);
      for (int index = 0; index < ThreadCount; ++index) {
        Threads.push_back(std::make_unique<TScanThread>(&Requests));
        Threads.back()->Start();
      }
    }
    Device = new TNetworkDevice(Forbidden, true);
    Devices.AddDevice(Device);
  }
  void TearDown() override {
    for (int round = 0; round < 2; ++round) {
      // Anything still waiting ends at once; the threads then stop.
      HeldScans.ReleaseAll();
      Others.ReleaseAll();
    }
    for (auto &thread : Threads)
      thread->Terminate();
    // Wakes the threads waiting for requests, so they see the stop at once.
    Requests.GetCondition()->Broadcast();
    for (auto &thread : Threads)
      thread->Join();
    Threads.clear();
  }

  TSchedulerLinks Links() {
    TSchedulerLinks links;
    links.Config = &Config;
    links.RequestQueue = &Requests;
    links.ScanThreads = &Threads;
    links.ScanThreadsLock = &ScanThreadsLock;
    links.Devices = &Devices;
    links.Plan = &Plan;
    return links;
  }
  std::vector<TDeferredScans::TView> Deferred() const { return Plan.GetDeferredScans().View(); }

  std::set<TScanThread *> Slots() {
    TLocker guard(ScanThreadsLock);
    std::set<TScanThread *> slots;
    for (auto &thread : Threads)
      slots.insert(thread.get());
    return slots;
  }

  // Waits (bounded) until count results have arrived on Replies.
  std::vector<std::unique_ptr<TScanResult>> WaitForReplies(size_t count, unsigned seconds = 20) {
    std::vector<std::unique_ptr<TScanResult>> replies;
    const time_t deadline = time(nullptr) + seconds;
    while (replies.size() < count && time(nullptr) < deadline) {
      {
        TLocker guard(*Replies.GetCondition());
        if (Replies.IsEmpty())
          Replies.GetCondition()->TimedWait(1);
      }
      for (auto &reply : TakeAll(Replies))
        replies.push_back(std::move(reply));
    }
    return replies;
  }

  TAgentConfig Config;
  TScanControl HeldScans;  // the scan to be killed
  TScanControl Others;     // permitted scans that keep threads busy
  TScanRequestQueue Requests;
  TScanResultQueue Replies;
  std::mutex ScanThreadsLock;
  TScanThreadSlots Threads;
  TDeviceManager Devices;
  TScanPlan Plan{
      TScanPlan::TSettings{&Config, nullptr, [](TNetworkDevice *) {}, [] { return true; }, nullptr, &Devices}};
  TNetworkDevice *Device = nullptr;
};

TEST_F(StopScansTest, RunningForbiddenScanIsKilledAndReplaced) {
  auto owned = std::make_unique<TFakeScan>(SCAN_TCP_PORTS, Forbidden, &Replies, &HeldScans);
  owned->SetDeviceId(Device->GetId());
  const TScanRequest *held = owned.get();
  Plan.RecordIssued(Device, *owned);
  Requests.Put(std::move(owned));
  ASSERT_TRUE(HeldScans.WaitForStarted(1));
  ASSERT_EQ(HeldScans.ResourcesHeld.load(), 1);
  const std::set<TScanThread *> before = Slots();

  TSchedulerThread scheduler(Links());
  {
    TLogCapture log(DEBUG_SCAN_SCHEDULE);
    scheduler.StopScans();
    EXPECT_EQ(log.Count("Thread is performing SCAN_TCP_PORTS against 198.18.9.5.\n"), 1u) << log.Text();
    EXPECT_EQ(log.Count("SCAN_TCP_PORTS against 198.18.9.5 is not permitted. Killing.\n"), 1u);
    EXPECT_EQ(log.Count("SCAN_TCP_PORTS against 198.18.9.5 is currently not permitted. Deferring until later.\n"), 1u);
  }

  // The killed thread has ended and left nothing behind.
  EXPECT_EQ(scheduler.GetKilledThreadCount(), 0u);
  EXPECT_EQ(HeldScans.ResourcesHeld.load(), 0) << "the probe's guards ran while the kill unwound it";
  EXPECT_EQ(pthread_mutex_trylock(HeldScans.Condition.GetMutex()), 0) << "a lock was left held";
  pthread_mutex_unlock(HeldScans.Condition.GetMutex());
  // The interrupted request is deferred intact, with its device, and no
  // result was posted for it.
  auto deferred = Deferred();
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(deferred[0].Request, held);
  EXPECT_EQ(deferred[0].DeviceId, Device->GetId());
  EXPECT_EQ(HeldScans.Deleted.load(), 0);
  EXPECT_TRUE(Replies.IsEmpty());
  EXPECT_EQ(Device->GetPendingScanCount(), 1u) << "its scan state waits for the reissue";

  // One slot holds a new thread; the others are unchanged.
  const std::set<TScanThread *> after = Slots();
  ASSERT_EQ(after.size(), static_cast<size_t>(ThreadCount));
  std::vector<TScanThread *> kept;
  for (TScanThread *thread : after)
    if (before.count(thread) != 0)
      kept.push_back(thread);
  EXPECT_EQ(kept.size(), static_cast<size_t>(ThreadCount - 1));

  // Every slot serves the queue: as many held scans as threads all start,
  // so the replacement is taking requests too.
  std::vector<int32_t> ids;
  for (int index = 0; index < ThreadCount; ++index) {
    auto scan = std::make_unique<TFakeScan>(SCAN_NMAP, Permitted, &Replies, &Others);
    ids.push_back(scan->GetRequestId());
    Requests.Put(std::move(scan));
  }
  ASSERT_TRUE(Others.WaitForStarted(ThreadCount));
  for (TScanThread *thread : after)
    EXPECT_NE(thread->GetStatus(), "Idle");
  Others.ReleaseAll();
  std::vector<std::unique_ptr<TScanResult>> replies = WaitForReplies(ThreadCount);
  ASSERT_EQ(replies.size(), static_cast<size_t>(ThreadCount));
  std::set<int32_t> replied;
  for (auto &reply : replies)
    replied.insert(reply->GetRequestId());
  EXPECT_EQ(replied, std::set<int32_t>(ids.begin(), ids.end()));
}

TEST_F(StopScansTest, PermittedRunningScanContinues) {
  Requests.Put(std::make_unique<TFakeScan>(SCAN_NMAP, Permitted, &Replies, &Others));
  ASSERT_TRUE(Others.WaitForStarted(1));
  const std::set<TScanThread *> before = Slots();
  TSchedulerThread scheduler(Links());
  TLogCapture log(DEBUG_SCAN_SCHEDULE);
  scheduler.StopScans();
  EXPECT_EQ(log.Count("SCAN_NMAP against 198.18.1.20 is permitted. Continuing.\n"), 1u) << log.Text();
  EXPECT_EQ(Slots(), before);
  Others.ReleaseAll();
  std::vector<std::unique_ptr<TScanResult>> replies = WaitForReplies(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(Deferred().empty());
}

// Kills while the scheduler's periodic passes and the threads race: every
// held scan ends up either deferred (killed) or answered, never lost, never
// twice, and nothing stays held.
TEST_F(StopScansTest, RepeatedKillsUnderLoadLoseNothing) {
  TSchedulerThread scheduler(Links());
  constexpr int Rounds = 5;
  int issued = 0;
  int answered = 0;
  for (int round = 0; round < Rounds; ++round) {
    Requests.Put(
        std::make_unique<TFakeScan>(SCAN_UDP_PORTS, TIPAddress(0xC6120900u + 10 + round), &Replies, &HeldScans));
    for (int index = 0; index < 4; ++index)
      Requests.Put(std::make_unique<TFakeScan>(SCAN_DNS_QUERY, Permitted, &Replies));
    issued += 5;
    ASSERT_TRUE(HeldScans.WaitForStarted(round + 1));
    {
      TLogCapture quiet;
      scheduler.StopScans();
    }
    std::vector<std::unique_ptr<TScanResult>> replies = WaitForReplies(4);
    answered += static_cast<int>(replies.size());
  }
  EXPECT_EQ(answered, issued - Rounds);
  EXPECT_EQ(static_cast<int>(Deferred().size()), Rounds);
  EXPECT_EQ(HeldScans.ResourcesHeld.load(), 0);
  EXPECT_EQ(HeldScans.Deleted.load(), 0);
  EXPECT_EQ(scheduler.GetKilledThreadCount(), 0u);
  EXPECT_EQ(Slots().size(), static_cast<size_t>(ThreadCount));
}

}  // namespace
