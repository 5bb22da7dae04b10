// The scanning threads' share per device: the rule itself, and ten threads
// beside five devices whose probes hang until released.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "scan/DeviceShare.h"
#include "scan/ScanContext.h"
#include "scan/ScanResult.h"
#include "scan/ScanThread.h"
#include "tests/common/SchedulerTestSupport.h"

namespace {

TEST(DeviceShare, OneThreadPerDeviceAndMoreOnlyWhileHalfAreIdle) {
  TDeviceShare share(8);  // a device holds two at most
  EXPECT_TRUE(share.TryStart(1));
  EXPECT_TRUE(share.TryStart(1)) << "second thread: 1 of 8 busy";
  EXPECT_FALSE(share.TryStart(1)) << "a quarter of the threads is the most";
  EXPECT_TRUE(share.TryStart(2));
  EXPECT_TRUE(share.TryStart(3));
  EXPECT_EQ(share.GetBusy(), 4u);
  EXPECT_FALSE(share.TryStart(2)) << "half the threads are busy: no second one";
  EXPECT_TRUE(share.TryStart(4)) << "a device holding none always starts";
  EXPECT_TRUE(share.TryStart(0)) << "a request for no device (a sweep) always starts";
  EXPECT_TRUE(share.TryStart(0));
  EXPECT_EQ(share.GetBusy(), 7u);
  share.Finish(1);
  share.Finish(0);
  share.Finish(0);
  share.Finish(4);
  EXPECT_EQ(share.GetRunning(1), 1u);
  EXPECT_EQ(share.GetBusy(), 3u);
  EXPECT_TRUE(share.TryStart(2)) << "3 of 8 busy again";
  EXPECT_EQ(share.GetRunning(2), 2u);
  share.Finish(1);
  EXPECT_EQ(share.GetRunning(1), 0u);

  TDeviceShare small(2);  // fewer than four threads: one per device
  EXPECT_TRUE(small.TryStart(7));
  EXPECT_FALSE(small.TryStart(7));
  EXPECT_TRUE(small.TryStart(8));
}

// Five devices whose every probe hangs (until released, or 30 s) each have
// several requests queued ahead of an honest device's: ten threads take
// them as they come, yet the honest device's request runs at once.
TEST(DeviceShare, HangingDevicesCannotHoldEveryThread) {
  constexpr size_t ThreadCount = 10;
  TScanRequestQueue requests;
  TScanResultQueue replies;
  TDeviceShare share(ThreadCount);
  TScanContext context;
  context.SetDeviceShare(&share);
  schedtest::TScanControl hanging;
  for (uint64_t device = 1; device <= 5; ++device)
    for (int scan = 0; scan < 4; ++scan) {
      auto request =
          std::make_unique<schedtest::TFakeScan>(SCAN_SERVICE, TIPAddress("198.18.1.100"), &replies, &hanging);
      request->SetDeviceId(device);
      requests.Put(std::move(request));
    }
  auto honest = std::make_unique<schedtest::TFakeScan>(SCAN_SERVICE, TIPAddress("198.18.1.20"), &replies);
  honest->SetDeviceId(6);
  const int32_t honestId = honest->GetRequestId();
  requests.Put(std::move(honest));

  std::vector<std::unique_ptr<TScanThread>> threads;
  for (size_t index = 0; index < ThreadCount; ++index) {
    threads.push_back(std::make_unique<TScanThread>(&requests, &context));
    threads.back()->Start();
  }
  const auto start = std::chrono::steady_clock::now();
  bool honestAnswered = false;
  while (!honestAnswered && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    if (std::optional<std::unique_ptr<TScanResult>> result = replies.Get())
      honestAnswered = (*result)->GetRequestId() == honestId;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(honestAnswered) << "the honest device waited behind the hanging ones";
  EXPECT_TRUE(hanging.WaitForStarted(5, 5));
  size_t held = 0;
  for (uint64_t device = 1; device <= 5; ++device) {
    EXPECT_LE(share.GetRunning(device), ThreadCount / 4) << "device " << device;
    held += share.GetRunning(device);
  }
  EXPECT_LT(held, ThreadCount) << "threads are left for other devices";

  hanging.ReleaseAll();
  for (auto &thread : threads)
    thread->Terminate();
  requests.GetCondition()->Broadcast();
  for (auto &thread : threads)
    thread->Join();
  EXPECT_EQ(share.GetBusy(), 0u) << "every slot was given back";
}

}  // namespace
