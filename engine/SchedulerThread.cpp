#include "engine/SchedulerThread.h"

#include <exception>

#include <stdexcept>

#include "base/Locker.h"
#include "base/Log.h"
#include "config/AgentConfig.h"
#include "devices/DeviceManager.h"
#include "reports/DeviceReports.h"
#include "scan/CancellationWindow.h"
#include "scan/ScanARP.h"
#include "scan/ScanContext.h"
#include "scan/ScanPing.h"
#include "scan/ScanPlan.h"
#include "scan/ScanRequest.h"
#include "scan/ScanThread.h"
#include "switches/ScanSwitch.h"
#include "switches/SwitchQuery.h"

namespace {

constexpr int MinutePeriod = 60;
constexpr int DailyPeriod = 86400;
constexpr unsigned PassPauseMs = 1000;
// At shutdown a killed scanning thread gets this long to end before its
// object is abandoned rather than deleted under it.
constexpr unsigned ShutdownKilledThreadWaitSeconds = 10;

}  // namespace

TSchedulerThread::TSchedulerThread(TSchedulerLinks links) : TThread("Scheduler"), Links(std::move(links)) {
  if (Links.Config == nullptr)
    throw std::invalid_argument("The scheduler needs a configuration");
  AddTask("DumpData", Links.Config->GetReportInterval(), [this](int) { DumpData(); });
  if (!Links.Config->IsNoDiscovery()) {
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
  TLocker guard(TaskLock);
  Tasks.clear();
}

int TSchedulerThread::ReleaseKilledThreads() {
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
  return abandoned;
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

bool TSchedulerThread::IsScanAllowed(int32_t type, const TIPAddress &address) const {
  return Links.Config->IsScanAllowed(type, address);
}

void TSchedulerThread::DumpData() {
  if (Links.Devices != nullptr)
    DumpReports(*Links.Devices, Links.Config->GetReportDirectory());
}

void TSchedulerThread::ScanSwitches() {
  if (Links.Context == nullptr)
    return;
  // No switch to ask: the script interpreter is not even started.
  std::vector<std::string> directories = Links.Config->GetSwitchDirsToWalk();
  if (directories.empty())
    return;
  if (!SwitchThread) {
    const TScanContext *context = Links.Context;
    const TAgentConfig *config = Links.Config;
    TScanSwitch::TSettings settings;
    settings.ScriptDirectory = config->GetSwitchScripts();
    settings.SwitchDirectories = std::move(directories);
    settings.LocalMac = [context] { return context->GetAdapterMac(); };
    settings.IsScanAllowed = [config](int type, const TIPAddress &address) {
      return config->IsScanAllowed(type, address);
    };
    SwitchThread = std::make_unique<TScanSwitch>(std::move(settings));
    SwitchThread->Start();
  }
  // Never deferred: each switch is checked against the schedules when the
  // scan reaches it.
  SwitchThread->GetQueue().Put(std::make_unique<TSwitchQuery>(Links.SwitchReplyQueue));
}

void TSchedulerThread::StopSwitchThread() {
  if (!SwitchThread)
    return;
  SwitchThread->Terminate();
  SwitchThread->Join();
  SwitchThread.reset();
}

void TSchedulerThread::ScanNetwork() {
  if (Links.Context == nullptr || Links.Plan == nullptr)
    return;
  if (!Links.Context->SubnetSweepPending().load()) {
    const TCIDRBlock subnet(Links.Config->GetAdapterNetwork(), Links.Config->GetAdapterNetmask());
    auto sweep = std::make_unique<TScanARP>(subnet, Links.SweepReplyQueue, &Links.Context->SubnetSweepPending());
    if (IsScanAllowed(SCAN_SUBNET_ARP, sweep->GetTarget())) {
      Links.RequestQueue->Put(std::move(sweep));
    } else {
      ConsoleMessage("Deferring ARP scan against %s.\n", sweep->GetSubnet().ToString().c_str());
      Links.Plan->Defer(std::move(sweep), false);
    }
  }
  for (const TCIDRBlock &block : Links.Config->GetHomeNets()) {
    auto sweep = std::make_unique<TScanPing>(block);
    if (IsScanAllowed(SCAN_PING, block.Address)) {
      Links.RequestQueue->Put(std::move(sweep));
    } else {
      ConsoleMessage("Deferring ping scan ageinst %s.\n", block.ToString().c_str());
      Links.Plan->Defer(std::move(sweep), false);
    }
  }
}

void TSchedulerThread::RequeueScans() {
  if (Links.Plan != nullptr)
    Links.Plan->RequeueDeferred();
}

void TSchedulerThread::RequeueCmds() {
  if (Links.RequeueCommands)
    Links.RequeueCommands();
}

void TSchedulerThread::StopScans() {
  std::vector<std::unique_ptr<TScanRequest>> removed;
  {
    // No scanning thread can take a request while the queue is held, so
    // nothing slips between the queue pass and the thread pass.
    TScanRequestQueue::TWalk walk(*Links.RequestQueue);
    DeferQueuedScans(walk, removed);
    KillForbiddenScans();
  }
  // Deferred after the queue is released: the deferral list's lock is taken
  // before the queue's when reissuing, never the other way round.
  for (std::unique_ptr<TScanRequest> &request : removed)
    DeferTakenRequest(std::move(request), true);
  CollectKilledThreads(KilledThreadWaitSeconds);
}

void TSchedulerThread::DeferQueuedScans(TScanRequestQueue::TWalk &walk,
                                        std::vector<std::unique_ptr<TScanRequest>> &removed) {
  KV_LOG(DEBUG_SCAN_SCHEDULE, "Examining scan request queue for scans that should be deferred.\n");
  // Position 0 is the newest request.
  for (size_t position = 0; position < walk.Size();) {
    const TScanRequest *request = walk.At(position).get();
    if (request == nullptr || !request->GetTarget().IsSet() ||
        IsScanAllowed(request->GetType(), request->GetTarget())) {
      ++position;
      continue;
    }
    KV_LOG(DEBUG_SCAN_SCHEDULE, "%s against %s is not permitted. Remove from scan request queue and deferring.\n",
           request->GetName(), request->GetTarget().ToString().c_str());
    removed.push_back(walk.Take(position));
  }
}

void TSchedulerThread::KillForbiddenScans() {
  KV_LOG(DEBUG_SCAN_SCHEDULE, "Looking for currently running scans that should be killed.\n");
  if (Links.ScanThreads == nullptr || Links.ScanThreadsLock == nullptr)
    return;
  TLocker slotsGuard(*Links.ScanThreadsLock);
  for (std::unique_ptr<TScanThread> &slot : *Links.ScanThreads) {
    int32_t type = 0;
    TIPAddress target;
    if (!slot || !slot->GetCurrentRequestInfo(type, target))
      continue;
    const char *name = ScanTypeName(type);
    const std::string targetText = target.ToString();
    KV_LOG(DEBUG_SCAN_SCHEDULE, "Thread is performing %s against %s.\n", name, targetText.c_str());
    if (IsScanAllowed(type, target)) {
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
    std::unique_ptr<TScanRequest> request = thread->TakeInterruptedRequest();
    if (request == nullptr)
      continue;  // it finished its scan before the cancellation acted
    if (IsScanAllowed(request->GetType(), request->GetTarget())) {
      // The thread finished the forbidden scan and was cancelled in the next
      // one it took, which may run: back to the head of the queue.
      KV_LOG(DEBUG_SCAN_SCHEDULE, "%s against %s was interrupted although permitted. Reissuing.\n", request->GetName(),
             request->GetTarget().ToString().c_str());
      Links.RequestQueue->PutUrgent(std::move(request));
      continue;
    }
    DeferTakenRequest(std::move(request), true);
  }
}

void TSchedulerThread::DeferTakenRequest(std::unique_ptr<TScanRequest> request, bool scanRecorded) {
  // The request names its device; the network sweeps have none and are
  // deferred on their own, as the sweep task itself defers them.
  if (Links.Plan != nullptr)
    Links.Plan->Defer(std::move(request), scanRecorded);
}

size_t TSchedulerThread::GetKilledThreadCount() {
  TLocker guard(KilledLock);
  return KilledThreads.size();
}
