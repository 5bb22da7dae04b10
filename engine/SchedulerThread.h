// The engine's periodic work, on one thread: the device reports every
// minute, the network sweeps (and the switch scan) once a day, and every
// minute the subnet schedules: deferred scans that are permitted again are
// reissued, queued ones that are not are deferred, running ones are killed.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "scan/ScanRequest.h"
#include "scan/ScanResult.h"

class TAgentConfig;
class TDeviceManager;
class TScanContext;
class TScanPlan;
class TScanSwitch;
class TScanThread;

struct TScheduleTask {
  using TCallback = std::function<void(int)>;

  std::string Name;
  time_t LastRun = 0;  // end of the last run; 0, so every task runs on the first pass
  int Period = 0;      // seconds
  int Argument = 0;
  TCallback Callback;
};

// The engine's scanning threads, one slot each. The scheduler replaces the
// thread of a slot when it kills a scan; the engine's slot lock guards the
// slots against readers on other threads (status listings).
using TScanThreadSlots = std::vector<std::unique_ptr<TScanThread>>;

// What the scheduler works on; everything is owned elsewhere and outlives it.
struct TSchedulerLinks {
  const TAgentConfig *Config = nullptr;         // schedules, home networks, report settings; required
  TScanRequestQueue *RequestQueue = nullptr;    // the engine's request queue
  TScanThreadSlots *ScanThreads = nullptr;      // the threads serving RequestQueue
  std::mutex *ScanThreadsLock = nullptr;        // guards ScanThreads; set with it
  TDeviceManager *Devices = nullptr;            // reports
  TScanPlan *Plan = nullptr;                    // its deferral list; requests taken back go there
  TScanResultQueue *SweepReplyQueue = nullptr;  // where the subnet sweep reports (analysis manager)
  // The analysis manager's queue, where switch scans post their findings.
  TScanResultQueue *SwitchReplyQueue = nullptr;
  // What the switch thread needs of the capture adapter; null: no switch scans.
  const TScanContext *Context = nullptr;
  std::function<void()> RequeueCommands;  // the communication thread's retry of failed commands
};

class TSchedulerThread : public TThread {
 public:
  // How long a pass waits for a killed scanning thread to end before it
  // tries again at the next pass.
  static constexpr unsigned KilledThreadWaitSeconds = 5;

  explicit TSchedulerThread(TSchedulerLinks links);
  // Waits (bounded) for killed scanning threads, stops the switch thread,
  // deletes every deferred request and clears the task list. Uses neither
  // the device table nor the queues, which may be gone at shutdown.
  ~TSchedulerThread() override;

  void AddTask(const std::string &name, int period, TScheduleTask::TCallback callback, int argument = 0);
  std::vector<std::string> GetTaskNames();
  // Changes the period of the named task from its next pass on; for tests
  // that cannot wait minutes for a retry.
  void SetTaskPeriod(const std::string &name, int period);

  // The task bodies; public so the engine's console and tests can run one.
  void DumpData();
  void ScanSwitches();
  void ScanNetwork();
  void RequeueScans();
  void StopScans();
  void RequeueCmds();

  // Killed scanning threads not yet ended.
  size_t GetKilledThreadCount();
  // Stops the switch thread (bounded by the switch scan under way); at
  // shutdown, before the queue its findings go to is gone.
  void StopSwitchThread();
  // Null until the first switch scan.
  TScanSwitch *GetSwitchThread() { return SwitchThread.get(); }
  // At shutdown (and destruction): waits (bounded) for killed threads and
  // deletes them with the requests they were running; how many did not end
  // and were left running (they still read the scan context).
  int ReleaseKilledThreads();

 protected:
  void Run() override;

 private:
  // One pass over the task list: runs every task that is due at now.
  void RunDueTasks();
  void DeferQueuedScans(TScanRequestQueue::TWalk &walk, std::vector<std::unique_ptr<TScanRequest>> &removed);
  void KillForbiddenScans();
  // Defers the requests of killed threads that have ended; the rest wait.
  void CollectKilledThreads(unsigned waitSeconds);
  void DeferTakenRequest(std::unique_ptr<TScanRequest> request, bool scanRecorded);
  bool IsScanAllowed(int32_t type, const TIPAddress &address) const;

  TSchedulerLinks Links;
  std::mutex TaskLock;  // guards Tasks and every LastRun
  std::vector<std::unique_ptr<TScheduleTask>> Tasks;
  // Cancelled scanning threads, kept until their OS thread has ended.
  std::mutex KilledLock;
  std::vector<std::unique_ptr<TScanThread>> KilledThreads;
  // Created by the first switch scan; runs the switch scripts.
  std::unique_ptr<TScanSwitch> SwitchThread;
};
