// Shared by the scheduler tests: the engine configuration they rely on, and a
// fake scan request whose run can be held open on a condition, the way a
// probe waits for answers, so that a kill can be tried on it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "base/Condition.h"
#include "base/Locker.h"
#include "config/AgentConfig.h"
#include "scan/DeferredScans.h"
#include "scan/ScanRequest.h"
#include "scan/ScanResult.h"
#include "tests/common/LogCapture.h"

namespace schedtest {

// 198.18.1.0/24 and 198.18.2.0/24 are open to every scan; 198.18.9.0/24 only
// permits switch scans and DNS, every day and all day, so a per-device probe
// there is forbidden whatever the time. 198.18.10.0/24 only permits the
// network sweeps: no scan of a device's plan is ever permitted there.
inline const TIPAddress Permitted("198.18.1.20");
inline const TIPAddress Forbidden("198.18.9.5");
inline const TIPAddress Unscannable("198.18.10.5");

// config with those networks and schedules, running, without network sweeps.
inline void ConfigureSchedules(TAgentConfig &config) {
  TLogCapture quiet;
  config.ParseLine("home_net=198.18.1.0/24,198.18.2.0/24,198.18.9.0/24,198.18.10.0/24");
  config.ParseLine("subnet=198.18.9.0/24:4:0:Sun,Mon,Tue,Wed,Thu,Fri,Sat");
  config.ParseLine("subnet=198.18.10.0/24:1:0:Sun,Mon,Tue,Wed,Thu,Fri,Sat");
  config.SetNoDiscovery(true);
  config.SetRunning(true);
}

// What a held scan shares with the test.
struct TScanControl {
  TCondition Condition;               // guards the flags below
  int Started = 0;                    // runs that have begun waiting
  bool Release = false;               // lets every waiting run finish
  std::atomic<int> ResourcesHeld{0};  // stands for a socket, a child, a registered queue
  std::atomic<int> Deleted{0};        // requests destroyed

  // Waits (bounded) until count runs have started.
  bool WaitForStarted(int count, unsigned seconds = 20) {
    const time_t deadline = time(nullptr) + seconds;
    TLocker guard(Condition);
    while (Started < count && time(nullptr) < deadline)
      Condition.TimedWait(1);
    return Started >= count;
  }
  void ReleaseAll() {
    {
      TLocker guard(Condition);
      Release = true;
    }
    Condition.Broadcast();
  }
};

// Holds a resource for as long as it lives, like a probe's socket guard.
class TFakeResource {
 public:
  explicit TFakeResource(TScanControl &control) : Control(control) { ++Control.ResourcesHeld; }
  ~TFakeResource() { --Control.ResourcesHeld; }

 private:
  TScanControl &Control;
};

// A scan of any type. With a control it holds a resource and waits on the
// control's condition (the cancellation point of a real probe) until it is
// released, for at most 30 seconds; without one it answers at once.
class TFakeScan : public TScanRequest {
 public:
  TFakeScan(int32_t type, const TIPAddress &target, TScanResultQueue *replyQueue, TScanControl *control = nullptr)
      : TScanRequest(target, replyQueue), Type(type), Control(control) {}
  ~TFakeScan() override {
    if (Control != nullptr)
      ++Control->Deleted;
  }

  const char *GetName() const override { return ScanTypeName(Type); }
  int32_t GetType() const override { return Type; }
  std::unique_ptr<TScanResult> Run(TScanThread *) override {
    if (Control != nullptr) {
      TFakeResource resource(*Control);
      TLocker guard(Control->Condition);
      ++Control->Started;
      Control->Condition.Broadcast();
      const time_t deadline = time(nullptr) + 30;
      while (!Control->Release && time(nullptr) < deadline)
        Control->Condition.TimedWait(1);
    }
    return std::make_unique<TScanResult>(Target);
  }

 private:
  int32_t Type;
  TScanControl *Control;
};

// Takes every message off queue, in order (the next Get first).
template <class Message>
std::vector<Message> TakeAll(TMessageQueue<Message> &queue) {
  std::vector<Message> messages;
  while (std::optional<Message> message = queue.Get())
    messages.push_back(std::move(*message));
  return messages;
}

}  // namespace schedtest
