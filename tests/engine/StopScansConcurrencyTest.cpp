// "StopScans" against real scanning threads: a running scan whose subnet's
// schedule forbids it is killed, leaves nothing held, is deferred intact, and
// the replacement thread serves the queue.
#include <gtest/gtest.h>
#include <pthread.h>

#include <set>
#include <vector>

#include "base/TollardUtils.h"
#include "devices/DeviceManager.h"
#include "scan/ScanThread.h"
#include "engine/SchedulerThread.h"
#include "tests/common/SchedulerTestSupport.h"

namespace {

using namespace schedtest;

constexpr int ThreadCount = 3;

class StopScansTest : public testing::Test {
 protected:
  void SetUp() override {
    ConfigureSchedules();
    ClearDeferredScans();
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
    ClearDeferredScans();
    DeleteQueuedRequests(Requests);
    TakeEvents(Replies);
  }

  std::set<TScanThread *> Slots() {
    TLocker guard(ScanThreadsLock);
    std::set<TScanThread *> slots;
    for (auto &thread : Threads)
      slots.insert(thread.get());
    return slots;
  }

  // Waits (bounded) until count results have arrived on Replies.
  std::vector<std::unique_ptr<TEvent>> WaitForReplies(size_t count, unsigned seconds = 20) {
    std::vector<std::unique_ptr<TEvent>> replies;
    const time_t deadline = time(nullptr) + seconds;
    while (replies.size() < count && time(nullptr) < deadline) {
      {
        TLocker guard(*Replies.GetCondition());
        if (Replies.IsEmpty())
          Replies.GetCondition()->TimedWait(1);
      }
      while (TEvent *event = Replies.Get())
        replies.emplace_back(event);
    }
    return replies;
  }

  TEventQueue Requests;
  TEventQueue Replies;
  TScanThreadSlots Threads;
  TDeviceManager Devices;
  TNetworkDevice *Device = nullptr;
  TScanControl HeldScans;  // the scan to be killed
  TScanControl Others;     // permitted scans that keep threads busy
};

TEST_F(StopScansTest, RunningForbiddenScanIsKilledAndReplaced) {
  auto *held = new TFakeScan(SCAN_TCP_PORTS, Forbidden, &Replies, &HeldScans);
  const int32_t heldId = held->GetRequestId();
  Device->AddScanStatus(heldId, held->GetName());
  Requests.Put(new TEvent(held));
  ASSERT_TRUE(HeldScans.WaitForStarted(1));
  ASSERT_EQ(HeldScans.ResourcesHeld.load(), 1);
  const std::set<TScanThread *> before = Slots();

  TSchedulerLinks links;
  links.RequestQueue = &Requests;
  links.ScanThreads = &Threads;
  links.Devices = &Devices;
  TSchedulerThread scheduler(links);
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
  std::vector<TDeferredScan> deferred = Deferred();
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(deferred[0].Request, held);
  EXPECT_EQ(deferred[0].Device, Device);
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
    auto *scan = new TFakeScan(SCAN_NMAP, Permitted, &Replies, &Others);
    ids.push_back(scan->GetRequestId());
    Requests.Put(new TEvent(scan));
  }
  ASSERT_TRUE(Others.WaitForStarted(ThreadCount));
  for (TScanThread *thread : after)
    EXPECT_NE(thread->GetStatus(), "Idle");
  Others.ReleaseAll();
  std::vector<std::unique_ptr<TEvent>> replies = WaitForReplies(ThreadCount);
  ASSERT_EQ(replies.size(), static_cast<size_t>(ThreadCount));
  std::set<int32_t> replied;
  for (auto &reply : replies) {
    ASSERT_EQ(reply->GetType(), EVT_SCAN_RESULT);
    replied.insert(reply->GetScanResult()->GetRequestId());
    delete reply->GetScanResult();
  }
  EXPECT_EQ(replied, std::set<int32_t>(ids.begin(), ids.end()));
}

TEST_F(StopScansTest, PermittedRunningScanContinues) {
  auto *scan = new TFakeScan(SCAN_NMAP, Permitted, &Replies, &Others);
  Requests.Put(new TEvent(scan));
  ASSERT_TRUE(Others.WaitForStarted(1));
  const std::set<TScanThread *> before = Slots();
  TSchedulerLinks links;
  links.RequestQueue = &Requests;
  links.ScanThreads = &Threads;
  links.Devices = &Devices;
  TSchedulerThread scheduler(links);
  TLogCapture log(DEBUG_SCAN_SCHEDULE);
  scheduler.StopScans();
  EXPECT_EQ(log.Count("SCAN_NMAP against 198.18.1.20 is permitted. Continuing.\n"), 1u) << log.Text();
  EXPECT_EQ(Slots(), before);
  Others.ReleaseAll();
  std::vector<std::unique_ptr<TEvent>> replies = WaitForReplies(1);
  ASSERT_EQ(replies.size(), 1u);
  delete replies[0]->GetScanResult();
  EXPECT_TRUE(Deferred().empty());
}

// Kills while the scheduler's periodic passes and the threads race: every
// held scan ends up either deferred (killed) or answered, never lost, never
// twice, and nothing stays held.
TEST_F(StopScansTest, RepeatedKillsUnderLoadLoseNothing) {
  TSchedulerLinks links;
  links.RequestQueue = &Requests;
  links.ScanThreads = &Threads;
  links.Devices = &Devices;
  TSchedulerThread scheduler(links);
  constexpr int Rounds = 5;
  int issued = 0;
  int answered = 0;
  for (int round = 0; round < Rounds; ++round) {
    auto *held = new TFakeScan(SCAN_UDP_PORTS, TIPAddress(0xC6120900u + 10 + round), &Replies, &HeldScans);
    Requests.Put(new TEvent(held));
    for (int index = 0; index < 4; ++index)
      Requests.Put(new TEvent(new TFakeScan(SCAN_DNS_QUERY, Permitted, &Replies)));
    issued += 5;
    ASSERT_TRUE(HeldScans.WaitForStarted(round + 1));
    {
      TLogCapture quiet;
      scheduler.StopScans();
    }
    std::vector<std::unique_ptr<TEvent>> replies = WaitForReplies(4);
    for (auto &reply : replies)
      delete reply->GetScanResult();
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
