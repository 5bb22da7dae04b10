#include "engine/SchedulerThread.h"

#include <exception>

#include "base/EventQueue.h"
#include "base/Locker.h"
#include "base/QueueWalk.h"
#include "base/Log.h"
#include "config/AgentConfig.h"
#include "devices/DeviceManager.h"
#include "reports/DeviceReports.h"
#include "scan/CancellationWindow.h"
#include "scan/DeferredScans.h"
#include "scan/ScanARP.h"
#include "scan/ScanContext.h"
#include "scan/ScanPing.h"
#include "scan/ScanRequest.h"
#include "scan/ScanThread.h"
#include "switches/ScanSwitch.h"
#include "switches/SwitchQuery.h"

std::mutex ScanThreadsLock;

namespace {

constexpr int MinutePeriod = 60;
constexpr int DailyPeriod = 86400;
constexpr unsigned PassPauseMs = 1000;
// At shutdown a killed scanning thread gets this long to end before its
// object is abandoned rather than deleted under it.
constexpr unsigned ShutdownKilledThreadWaitSeconds = 10;

}  // namespace

TSchedulerThread::TSchedulerThread(TSchedulerLinks links) : TThread("Scheduler"), Links(std::move(links)) {
  AddTask("DumpData", GlobalConfig.GetReportInterval(), [this](int) { DumpData(); });
  if (!GlobalConfig.IsNoDiscovery()) {
    AddTask("ScanSwitches", DailyPeriod, [this](int) { ScanSwitches(); });
    AddTask("ScanNetwork", DailyPeriod, [this](int) { ScanNetwork(); });
  }
  AddTask("RequeueScans", MinutePeriod, [this](int) { RequeueScans(); });
  AddTask("StopScans", MinutePeriod, [this](int) { StopScans(); });
  AddTask("RequeueCmds", MinutePeriod, [this](int) { RequeueCmds(); });
}

TSchedulerThread::~TSchedulerThread() {
  if (IsStarted()) {
    Terminate();
    Join();
  }
  StopSwitchThread();
  ReleaseKilledThreads();
  ClearDeferredScans();
  TLocker guard(TaskLock);
  Tasks.clear();
}

void TSchedulerThread::ReleaseKilledThreads() {
  // The device table may already be gone at shutdown: the interrupted
  // requests are not deferred any more, only deleted with their threads.
  TLocker guard(KilledLock);
  const time_t deadline = time(nullptr) + ShutdownKilledThreadWaitSeconds;
  int abandoned = 0;
  for (std::unique_ptr<TScanThread> &thread : KilledThreads) {
    const time_t now = time(nullptr);
    if (thread->WaitForExit(deadline > now ? static_cast<unsigned>(deadline - now) : 0)) {
      thread.reset();
    } else {
      // Still running: deleting it would pull its object away under it.
      thread.release();
      ++abandoned;
    }
  }
  KilledThreads.clear();
  if (abandoned != 0)
    ConsoleError("%d killed scanning threads did not end; leaving them running.\n", abandoned);
}

void TSchedulerThread::AddTask(const std::string &name, int period, TScheduleTask::TCallback callback, int argument) {
  KV_LOG(DEBUG_SCHEDULER, "Adding scheduled task (Name: %s, Period: %d).\n", name.c_str(), period);
  auto task = std::make_unique<TScheduleTask>();
  task->Name = name;
  task->Period = period;
  task->Argument = argument;
  task->Callback = std::move(callback);
  TLocker guard(TaskLock);
  Tasks.push_back(std::move(task));
}

std::vector<std::string> TSchedulerThread::GetTaskNames() {
  TLocker guard(TaskLock);
  std::vector<std::string> names;
  for (const auto &task : Tasks)
    names.push_back(task->Name);
  return names;
}

void TSchedulerThread::SetTaskPeriod(const std::string &name, int period) {
  TLocker guard(TaskLock);
  for (const auto &task : Tasks)
    if (task->Name == name)
      task->Period = period;
}

// ---- Loop ----

void TSchedulerThread::Run() {
  while (!IsTerminated()) {
    RunDueTasks();
    // The pause is where AgentShutdown's cancellation ends the thread.
    CancellableSleepMs(PassPauseMs);
  }
}

void TSchedulerThread::RunDueTasks() {
  for (size_t index = 0; !IsTerminated(); ++index) {
    TScheduleTask *task;
    {
      // Tasks may be added while the loop runs ("ClassifyDevices" is); a
      // task object never moves once added.
      TLocker guard(TaskLock);
      if (index >= Tasks.size())
        return;
      task = Tasks[index].get();
      if (task->LastRun + task->Period >= time(nullptr))
        continue;
    }
    KV_LOG(DEBUG_SCHEDULER, "Running %s task.\n", task->Name.c_str());
    try {
      task->Callback(task->Argument);
    } catch (const std::exception &error) {
      // One failing run (the adapter lost its address, say) must not stop
      // the engine's periodic work; the task runs again after its period.
      ConsoleError("Scheduled task %s failed: %s\n", task->Name.c_str(), error.what());
    }
    KV_LOG(DEBUG_SCHEDULER, "%s completed run.\n", task->Name.c_str());
    TLocker guard(TaskLock);
    task->LastRun = time(nullptr);
  }
}

// ---- Tasks ----

void TSchedulerThread::DumpData() {
  if (Links.Devices != nullptr)
    DumpReports(*Links.Devices);
}

void TSchedulerThread::ScanSwitches() {
  if (Links.Context == nullptr)
    return;
  if (!SwitchThread) {
    const TScanContext *context = Links.Context;
    SwitchThread =
        std::make_unique<TScanSwitch>(GlobalConfig.GetSwitchScripts(), [context] { return context->GetAdapterMac(); });
    SwitchThread->Start();
  }
  // Never deferred: each switch is checked against the schedules when the
  // scan reaches it.
  SwitchThread->GetQueue().Put(new TEvent(new TSwitchQuery(Links.SwitchReplyQueue)));
}

void TSchedulerThread::StopSwitchThread() {
  if (!SwitchThread)
    return;
  SwitchThread->Terminate();
  SwitchThread->Join();
  SwitchThread.reset();
}

void TSchedulerThread::ScanNetwork() {
  if (!SubnetARPPending.load()) {
    auto *sweep = new TScanARP(Links.SweepReplyQueue);
    if (GlobalConfig.IsScanAllowed(SCAN_SUBNET_ARP, sweep->GetTarget())) {
      Links.RequestQueue->Put(new TEvent(sweep));
    } else {
      ConsoleMessage("Deferring ARP scan against %s.\n", sweep->GetSubnet().ToString().c_str());
      DeferScan(sweep, nullptr);
    }
  }
  for (const TCIDRBlock &block : GlobalConfig.GetHomeNets()) {
    auto *sweep = new TScanPing(block);
    if (GlobalConfig.IsScanAllowed(SCAN_PING, block.Address)) {
      Links.RequestQueue->Put(new TEvent(sweep));
    } else {
      ConsoleMessage("Deferring ping scan ageinst %s.\n", block.ToString().c_str());
      DeferScan(sweep, nullptr);
    }
  }
}

void TSchedulerThread::RequeueScans() { RequeueDeferredScans(*Links.RequestQueue); }

void TSchedulerThread::RequeueCmds() {
  if (Links.RequeueCommands)
    Links.RequeueCommands();
}

void TSchedulerThread::StopScans() {
  std::vector<TScanRequest *> removed;
  {
    // No scanning thread can take a request while the queue is held, so
    // nothing slips between the queue pass and the thread pass.
    TQueueWalk walk(*Links.RequestQueue);
    DeferQueuedScans(removed);
    KillForbiddenScans();
  }
  // Deferred after the queue is released: DeferScan's lock is taken before
  // the queue's when reissuing, never the other way round.
  for (TScanRequest *request : removed)
    DeferTakenRequest(request, true);
  CollectKilledThreads(KilledThreadWaitSeconds);
}

void TSchedulerThread::DeferQueuedScans(std::vector<TScanRequest *> &removed) {
  KV_LOG(DEBUG_SCAN_SCHEDULE, "Examining scan request queue for scans that should be deferred.\n");
  TEventQueue &queue = *Links.RequestQueue;
  // Position 0 is the newest event.
  for (size_t position = 0; position < queue.Size();) {
    TEvent *event = queue.GetAt(position);
    TScanRequest *request = event->GetScanRequest();
    if (request == nullptr || !request->GetTarget().IsSet() ||
        GlobalConfig.IsScanAllowed(request->GetType(), request->GetTarget())) {
      ++position;
      continue;
    }
    KV_LOG(DEBUG_SCAN_SCHEDULE, "%s against %s is not permitted. Remove from scan request queue and deferring.\n",
           request->GetName(), request->GetTarget().ToString().c_str());
    queue.RemoveAt(position);
    delete event;  // the request lives on, deferred
    removed.push_back(request);
  }
}

void TSchedulerThread::KillForbiddenScans() {
  KV_LOG(DEBUG_SCAN_SCHEDULE, "Looking for currently running scans that should be killed.\n");
  if (Links.ScanThreads == nullptr)
    return;
  TLocker slotsGuard(ScanThreadsLock);
  for (std::unique_ptr<TScanThread> &slot : *Links.ScanThreads) {
    int32_t type = 0;
    TIPAddress target;
    if (!slot || !slot->GetCurrentRequestInfo(type, target))
      continue;
    const char *name = ScanTypeName(type);
    const std::string targetText = target.ToString();
    KV_LOG(DEBUG_SCAN_SCHEDULE, "Thread is performing %s against %s.\n", name, targetText.c_str());
    if (GlobalConfig.IsScanAllowed(type, target)) {
      KV_LOG(DEBUG_SCAN_SCHEDULE, "%s against %s is permitted. Continuing.\n", name, targetText.c_str());
      continue;
    }
    KV_LOG(DEBUG_SCAN_SCHEDULE, "%s against %s is not permitted. Killing.\n", name, targetText.c_str());
    // The cancellation acts at the probe's next wait; its guards then release
    // what it held. The request stays with the old thread object until that
    // thread has ended (CollectKilledThreads).
    slot->Cancel();
    auto replacement = std::make_unique<TScanThread>(Links.RequestQueue, slot->GetContextPointer());
    replacement->Start();
    {
      TLocker killedGuard(KilledLock);
      KilledThreads.push_back(std::move(slot));
    }
    slot = std::move(replacement);
  }
}

void TSchedulerThread::CollectKilledThreads(unsigned waitSeconds) {
  std::vector<std::unique_ptr<TScanThread>> ended;
  {
    TLocker guard(KilledLock);
    const time_t deadline = time(nullptr) + waitSeconds;
    for (auto thread = KilledThreads.begin(); thread != KilledThreads.end();) {
      const time_t now = time(nullptr);
      const unsigned wait = deadline > now ? static_cast<unsigned>(deadline - now) : 0;
      if ((*thread)->WaitForExit(wait)) {
        ended.push_back(std::move(*thread));
        thread = KilledThreads.erase(thread);
      } else {
        ++thread;
      }
    }
  }
  for (std::unique_ptr<TScanThread> &thread : ended) {
    TScanRequest *request = thread->TakeInterruptedRequest();
    if (request == nullptr)
      continue;  // it finished its scan before the cancellation acted
    if (GlobalConfig.IsScanAllowed(request->GetType(), request->GetTarget())) {
      // The thread finished the forbidden scan and was cancelled in the next
      // one it took, which may run: back to the head of the queue.
      KV_LOG(DEBUG_SCAN_SCHEDULE, "%s against %s was interrupted although permitted. Reissuing.\n", request->GetName(),
             request->GetTarget().ToString().c_str());
      Links.RequestQueue->PutUrgent(new TEvent(request));
      continue;
    }
    DeferTakenRequest(request, true);
  }
}

void TSchedulerThread::DeferTakenRequest(TScanRequest *request, bool scanRecorded) {
  // The network sweeps target a network address, which is no device: they
  // are deferred without one, as the sweep task itself defers them.
  TNetworkDevice *device = Links.Devices != nullptr ? Links.Devices->FindByIP(request->GetTarget()) : nullptr;
  DeferScan(request, device, scanRecorded);
}

size_t TSchedulerThread::GetKilledThreadCount() {
  TLocker guard(KilledLock);
  return KilledThreads.size();
}
