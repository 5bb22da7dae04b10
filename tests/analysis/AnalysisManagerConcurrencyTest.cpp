// The analysis manager's loop on its own thread, and its find-or-create
// operations called from several threads at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>

#include "base/Locker.h"
#include "scan/ScanRequest.h"
#include "scan/ScanResult.h"
#include "tests/analysis/AnalysisTestSupport.h"
#include "tests/packets/fixtures/Frames.h"

namespace {

std::vector<uint8_t> ArpFromHost(uint8_t host) {
  std::vector<uint8_t> frame = frames::ArpRequest;
  frame[31] = host;  // sender IPv4 address, last byte
  frame[27] = host;  // sender MAC, last byte
  frame[11] = host;  // Ethernet source, last byte
  return frame;
}

// Waits on queue's condition until count messages were taken; bounded.
template <class Message>
size_t WaitForMessages(TMessageQueue<Message> &queue, std::vector<Message> &messages, size_t count, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (messages.size() < count && std::chrono::steady_clock::now() < deadline) {
    {
      TLocker guard(*queue.GetCondition());
      if (queue.IsEmpty())
        queue.GetCondition()->TimedWait(1);
    }
    for (auto &message : Drain(queue))
      messages.push_back(std::move(message));
  }
  return messages.size();
}

TSharedPacket Shared(const std::vector<uint8_t> &frame) { return TSharedPacket(MakePacket(frame).release()); }

class AnalysisManagerConcurrencyTest : public testing::Test {
 protected:
  void SetUp() override {
    ConfigureHomeNetworks(Config);
    Manager = MakeManager(Config, std::make_unique<TFixedInterface>());
    Manager->SetNoticeQueue(&Output);
  }
  void TearDown() override {
    Manager.reset();
    Drain(Output);
  }

  TAgentConfig Config;
  TNoticeQueue Output;
  std::unique_ptr<TAnalysisManager> Manager;
};

// The sniffer puts packets from its own thread while the loop takes them in
// batches: every host is announced once, and nothing is left behind.
TEST_F(AnalysisManagerConcurrencyTest, LoopAnnouncesEveryHostOnceWhilePacketsArrive) {
  ASSERT_EQ(Manager->Start(), 0);
  std::thread sniffer([this] {
    for (int round = 0; round < 20; ++round)
      for (int host = 1; host <= 250; ++host)
        if (host != 10)  // the agent's own address
          Manager->GetPacketQueue()->Put(Shared(ArpFromHost(static_cast<uint8_t>(host))));
    // A host seen only at the very end: once it is announced, every packet
    // before it has been handled.
    Manager->GetPacketQueue()->Put(Shared(ArpFromHost(251)));
  });
  sniffer.join();
  std::vector<TEngineNotice> events;
  EXPECT_EQ(WaitForMessages(Output, events, 250, 60), 250u);
  Manager->Terminate();
  Manager->GetPacketQueue()->GetCondition()->Broadcast();
  EXPECT_EQ(Manager->Join(), 0);
  EXPECT_EQ(Manager->GetDeviceManager()->GetDeviceCount(), 250u);
  EXPECT_TRUE(Manager->GetPacketQueue()->IsEmpty());
  for (const auto &event : events)
    EXPECT_TRUE(std::holds_alternative<TNewDeviceNotice>(event));
}

// Without the find-or-create being one step, two threads that meet a new
// address together would both miss it and add it twice.
TEST_F(AnalysisManagerConcurrencyTest, ConcurrentFindOrCreateMakesOneDevicePerAddress) {
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 4; ++caller) {
    callers.emplace_back([this, caller] {
      for (uint32_t host = 1; host <= 200; ++host) {
        const TIPAddress address((198u << 24) | (18u << 16) | (2u << 8) | host);
        if (caller % 2 == 0)
          Manager->AddDeviceByIP(address);
        else
          Manager->UpdateDeviceFromPacket(TMacAddress(), address);
      }
    });
  }
  for (std::thread &caller : callers)
    caller.join();
  EXPECT_EQ(Manager->GetDeviceManager()->GetDeviceCount(), 200u);
  EXPECT_EQ(Drain(Output).size(), 200u);
}

// Stopping is noticed within one wait although no packet ever comes.
TEST_F(AnalysisManagerConcurrencyTest, IdleLoopStopsWhenTold) {
  ASSERT_EQ(Manager->Start(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto asked = std::chrono::steady_clock::now();
  Manager->Terminate();
  Manager->GetIssueQueue()->GetCondition()->Broadcast();
  EXPECT_EQ(Manager->Join(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
}

// The engine stops the manager by cancelling it inside its wait; the wait's
// lock must be released so that producers can still put afterwards.
TEST_F(AnalysisManagerConcurrencyTest, CancelledLoopLeavesTheSharedConditionUnlocked) {
  ASSERT_EQ(Manager->Start(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Manager->Cancel();
  ASSERT_TRUE(Manager->WaitForExit(10));
  Manager->GetPacketQueue()->Put(Shared(frames::ArpRequest));
  EXPECT_EQ(Manager->GetPacketQueue()->Size(), 1u);
}

// The clock of the scan times in the rescan test: it moves only when told.
std::atomic<time_t> TestNow{0};
time_t TestClock() { return TestNow.load(); }

// A device seen again is scanned anew once a day (less a minute) after its
// last scan, and not before; each day again, not only the first time.
TEST_F(AnalysisManagerConcurrencyTest, KnownDeviceIsRescannedDailyWhenSeenAgain) {
  TestNow = time(nullptr);
  // A manager whose plan runs on the test's clock.
  TAnalysisManager::TSettings settings;
  settings.Config = &Config;
  settings.Interface = std::make_unique<TFixedInterface>();
  settings.Clock = TestClock;
  Manager = std::make_unique<TAnalysisManager>(std::move(settings));
  Manager->SetNoticeQueue(&Output);
  TScanRequestQueue requests;
  Manager->SetScanRequestQueue(&requests);
  std::vector<std::unique_ptr<TScanRequest>> issued;
  std::vector<TScanRequest *> unanswered;  // taken off the queue, not answered yet
  // Takes the requests queued so far and answers each with an empty result,
  // so that the device ends with no scan pending (follow-up probes included).
  auto answerAll = [&](TNetworkDevice *device) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto &request : Drain(requests)) {
        unanswered.push_back(request.get());
        issued.push_back(std::move(request));
      }
      for (TScanRequest *request : unanswered) {
        auto result = std::make_unique<TScanResult>(request->GetTarget());
        result->SetRequestId(request->GetRequestId());
        result->SetDeviceId(request->GetDeviceId());
        Manager->GetResultQueue()->Put(std::move(result));
      }
      unanswered.clear();
      if (device != nullptr && device->GetPendingScanCount() == 0 && requests.IsEmpty())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  // The plans issued for the given address (the first request of a plan is
  // its ARP query), after a frame of a newcomer whose plan shows that every
  // frame before it was handled.
  uint8_t newcomer = 100;
  auto plansAfterFrameOf = [&](uint8_t host) {
    Manager->GetPacketQueue()->Put(Shared(ArpFromHost(host)));
    const uint8_t marker = ++newcomer;
    Manager->GetPacketQueue()->Put(Shared(ArpFromHost(marker)));
    std::vector<std::unique_ptr<TScanRequest>> requestsTaken;
    size_t plans = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool markerPlanned = false;
    while (!markerPlanned && std::chrono::steady_clock::now() < deadline) {
      WaitForMessages(requests, requestsTaken, requestsTaken.size() + 1, 1);
      for (const auto &request : requestsTaken)
        markerPlanned =
            markerPlanned || request->GetTarget() == TIPAddress((198u << 24) | (18u << 16) | (1u << 8) | marker);
    }
    EXPECT_TRUE(markerPlanned);
    for (auto &request : requestsTaken) {
      if (request->GetTarget() == TIPAddress((198u << 24) | (18u << 16) | (1u << 8) | host) &&
          std::string(request->GetName()) == "SCAN_TCP_PORTS")
        ++plans;
      unanswered.push_back(request.get());
      issued.push_back(std::move(request));
    }
    return plans;
  };

  ASSERT_EQ(Manager->Start(), 0);
  Manager->GetPacketQueue()->Put(Shared(ArpFromHost(20)));
  std::vector<TEngineNotice> first;
  WaitForMessages(Output, first, 1, 20);
  TNetworkDevice *device = Manager->GetDeviceManager()->FindByIP(TIPAddress("198.18.1.20"));
  ASSERT_NE(device, nullptr);
  // Its first plan is issued when the announcement comes round.
  const auto planned = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (device->GetLastScanTime() == 0 && std::chrono::steady_clock::now() < planned)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(device->GetLastScanTime(), TestNow.load());
  for (int day = 1; day <= 2; ++day) {
    SCOPED_TRACE(day);
    ASSERT_TRUE(answerAll(device)) << device->GetPendingScanCount() << " scans pending";
    const time_t scanned = device->GetLastScanTime();
    TestNow = scanned + TNetworkDevice::RescanInterval - 1;
    EXPECT_EQ(plansAfterFrameOf(20), 0u) << "seen again within the day";
    TestNow = scanned + TNetworkDevice::RescanInterval;
    EXPECT_EQ(plansAfterFrameOf(20), 1u) << "seen again a day later";
    EXPECT_EQ(device->GetLastScanTime(), TestNow.load());
  }
  Manager->Terminate();
  Manager->GetIssueQueue()->GetCondition()->Broadcast();
  EXPECT_EQ(Manager->Join(), 0);
  for (auto &request : Drain(requests))
    issued.push_back(std::move(request));
}

}  // namespace
