#include "engine/Tollard.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Locker.h"
#include "base/Log.h"
#include "base/QueueWalk.h"
#include "base/Thread.h"
#include "base/TollardUtils.h"
#include "capture/SniffThread.h"
#include "classify/ClassifyDeviceCmd.h"
#include "classify/CommunicationThread.h"
#include "classify/TKelvaneBinding.h"
#include "config/AdapterDialogue.h"
#include "config/AgentConfig.h"
#include "net/CIDRBlock.h"
#include "net/NetworkAdapter.h"
#include "console/CLIThread.h"
#include "analysis/AnalysisManager.h"
#include "devices/NetworkDevice.h"
#include "scan/DeferredScans.h"
#include "scan/ScanContext.h"
#include "scan/ScanRequest.h"
#include "scan/ScanThread.h"
#include "engine/FrontEndAccess.h"
#include "engine/ScanNotice.h"
#include "engine/SchedulerThread.h"

const char *const EngineName = "Tollard";
const char *const EngineVersion = KELVANE_VERSION;

TEventQueue ScanRequestQueue;
TEventQueue OutputEventQueue;
TIPAddress TargetAddress;
bool TargetGiven = false;
std::atomic<bool> ShuttingDown{false};

namespace {

const char *const BannerName = "Tollard " KELVANE_VERSION;
const char *const OptionString = "tlpsr:a:c:";
// How long shutdown waits for a cancelled thread to leave its wait; a thread
// that has not ended by then is left alone rather than deleted under it.
const unsigned CancelledThreadGraceSeconds = 10;
// The console thread notices the shutdown within one poll of its input.
const unsigned ConsoleThreadGraceSeconds = 2;

// The long-lived threads, in the order they are created.
struct TEngineThreads {
  std::unique_ptr<TAnalysisManager> AnalysisManager;
  std::unique_ptr<TSniffThread> Sniffer;
  TCLIThread *CLI = nullptr;  // deleted only once it has ended: it may be reading the console
  std::unique_ptr<TSchedulerThread> Scheduler;
  std::unique_ptr<TCommunicationThread> Communication;
  // Kept until the process ends: a killed scan thread left running past
  // shutdown still reads it (detached by then).
  std::unique_ptr<TScanContext> ScanContext;
  TScanThreadSlots ScanThreads;  // the scheduler replaces a slot's thread when it kills a scan
};

TEngineThreads Threads;
int EarlyExitStatus = 0;

enum class TOptionsOutcome { Run, StopSuccess, StopFailure };

TOptionsOutcome ReadOptions(int argc, char **argv, const char **configPath) {
  opterr = 0;  // unknown options get our own message
  optind = 0;  // full rescan, so the engine can be started again in one process
  int option;
  while ((option = getopt(argc, argv, OptionString)) > 0) {
    switch (option) {
      case 'c': *configPath = optarg; break;
      case 'a':
        TargetAddress = TIPAddress(ntohl(inet_addr(optarg)));
        TargetGiven = true;
        break;
      case 'p': GlobalConfig.SetNoDiscovery(true); break;
      case 't': GlobalConfig.SetTestMode(true); break;
      case 's': break;  // accepted for compatibility; no effect
      case 'l': ListAdapters(); return TOptionsOutcome::StopSuccess;
      case '?':
        if (optopt == 'h' || optopt == '?') {
          PrintUsage();
          return TOptionsOutcome::StopSuccess;
        }
        fprintf(stderr, "Unhandled option: -%c\n", optopt);
        PrintUsage();
        return TOptionsOutcome::StopFailure;
      default:
        fprintf(stderr, "Unhandled option: -%c\n", option);
        PrintUsage();
        return TOptionsOutcome::StopFailure;
    }
  }
  return TOptionsOutcome::Run;
}

void LoadConfiguration(const char *configPath) {
  if (configPath == nullptr) {
    ConsoleMessage("No configuration file was specified.\n");
    return;
  }
  GlobalConfig.Load(configPath);
  SetDebugMask(GlobalConfig.GetDebugLevel());
}

void LogSelectedAdapter() {
  TNetworkAdapter *adapter = GlobalConfig.GetAdapter();
  KV_LOG(DEBUG_CONFIG, "Added %s (IP: %s, Netmask: %s, Network: %s, Broadcast: %s)\n", adapter->GetName().c_str(),
         GlobalConfig.GetAdapterAddress().ToString().c_str(), GlobalConfig.GetAdapterNetmask().ToString().c_str(),
         GlobalConfig.GetAdapterNetwork().ToString().c_str(), GlobalConfig.GetAdapterBroadcast().ToString().c_str());
}

// The analysis manager, and the sniffer that feeds its packet queue. The
// capture is opened here, so a missing interface or privilege stops the
// start before any thread runs.
void CreateCaptureThreads() {
  auto manager = std::make_unique<TAnalysisManager>();
  manager->SetOutputQueue(&OutputEventQueue);
  auto sniffer = std::make_unique<TSniffThread>(GlobalConfig.GetAdapter()->GetName());
  sniffer->AddPacketQueue(manager->GetPacketQueue());
  Threads.AnalysisManager = std::move(manager);
  Threads.Sniffer = std::move(sniffer);
}

TAnalysisManager *AnalysisManager() { return Threads.AnalysisManager.get(); }

std::string ScanThreadStatus(size_t index) {
  TLocker guard(ScanThreadsLock);
  return index < Threads.ScanThreads.size() ? Threads.ScanThreads[index]->GetStatus() : std::string();
}

// The console reads the engine only through these parts and their locks.
void CreateCLIThread() {
  TConsoleEngine engine;
  engine.Config = &GlobalConfig;
  engine.AnalysisManager = AnalysisManager();
  engine.Sniffer = Threads.Sniffer.get();
  engine.ScanRequests = &ScanRequestQueue;
  engine.ScanThreadStatus = ScanThreadStatus;
  engine.ShuttingDown = &ShuttingDown;
  Threads.CLI = new TCLIThread(engine);
}

// After the shutdown request the console thread leaves its input loop by
// itself; it is freed only when it has really ended.
void ReleaseCLIThread() {
  if (Threads.CLI != nullptr && Threads.CLI->WaitForExit(ConsoleThreadGraceSeconds))
    delete Threads.CLI;
  Threads.CLI = nullptr;
}

// Period of the "ClassifyDevices" task, in the scheduler's seconds.
const int ClassifyDevicesPeriod = 900;

// The scanning threads and what their probes reach: the sniffer's capture
// handle and the device table.
void CreateScanThreads() {
  TAnalysisManager *manager = AnalysisManager();
  manager->SetScanRequestQueue(&ScanRequestQueue);
  Threads.ScanContext = std::make_unique<TScanContext>(Threads.Sniffer.get(), manager->GetDeviceManager());
  TLocker guard(ScanThreadsLock);
  Threads.ScanThreads.clear();
  for (int index = 0; index < GlobalConfig.GetScanThreads(); ++index)
    Threads.ScanThreads.push_back(std::make_unique<TScanThread>(&ScanRequestQueue, Threads.ScanContext.get()));
}

void CreateScheduler() {
  TSchedulerLinks links;
  links.RequestQueue = &ScanRequestQueue;
  links.ScanThreads = &Threads.ScanThreads;
  links.Devices = AnalysisManager()->GetDeviceManager();
  links.SweepReplyQueue = AnalysisManager()->GetInputQueue();
  links.SwitchReplyQueue = AnalysisManager()->GetInputQueue();
  links.Context = Threads.ScanContext.get();
  links.RequeueCommands = [] {
    // The communication thread's retry of failed server commands, once it exists.
    if (Threads.Communication)
      Threads.Communication->RequeueCommands();
  };
  Threads.Scheduler = std::make_unique<TSchedulerThread>(std::move(links));
}

// Devices whose scans are done but that have no classification yet (the
// service was unreachable, say) are sent again.
void RegisterClassifyDevicesTask() {
  if (TSchedulerThread *scheduler = Threads.Scheduler.get())
    scheduler->AddTask("ClassifyDevices", ClassifyDevicesPeriod,
                       [](int) { AnalysisManager()->ClassifyWaitingDevices(); });
}

// Stops the scanning threads in index order. Each is woken after its stop
// flag is set, so it leaves its wait for requests at once.
void StopScanThreads() {
  // The slots are read without ScanThreadsLock: the scheduler that replaces
  // threads has ended by now, and holding the lock around the queue's would
  // order the two locks against the scheduler's pass.
  for (auto &scanThread : Threads.ScanThreads) {
    scanThread->Terminate();
    {
      TLocker guard(*ScanRequestQueue.GetCondition());
      ScanRequestQueue.GetCondition()->Broadcast();
    }
    scanThread->Join();
  }
}

// The one thread that talks to the classification service; the analysis
// manager's ClassifyDevice and the feedback operations post to it.
void CreateCommunicationThread() {
  auto communication = std::make_unique<TCommunicationThread>();
  TCommunicationThread::SetEngineInstance(communication.get());
  Threads.Communication = std::move(communication);
  if (TAnalysisManager *manager = AnalysisManager())
    manager->SetClassifyPoster(&TClassifyDeviceCmd::PostForDevice);
}

void StartThread(TThread *thread, const char *startedMessage) {
  if (thread == nullptr)
    return;
  thread->Start();
  ConsoleMessage("%s", startedMessage);
}

void StartThreads() {
  StartThread(Threads.Communication.get(), "Communication thread has started.\n");
  StartThread(Threads.Sniffer.get(), "Packet capture thread has started.\n");
  StartThread(Threads.AnalysisManager.get(), "Analysis management thread has started.\n");
  StartThread(Threads.CLI, "CLI thread has started.\n");
  for (auto &scanThread : Threads.ScanThreads)
    scanThread->Start();
  if (!Threads.ScanThreads.empty())
    ConsoleMessage("Scanning threads have started.\n");
  StartThread(Threads.Scheduler.get(), "Scan scheduler thread has started.\n");
}

void HandleStopSignal(int) { ShuttingDown.store(true); }

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = HandleStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void AnnounceWait(const char *text) {
  printf("%s", text);
  fflush(stdout);
  ConsoleMessage("%s", text);
}

// Cancels a thread that waits on a condition and makes sure its OS thread has
// ended before the object goes. Returns false (and keeps the object alive)
// when the thread did not end in time.
template <class ThreadType>
bool CancelAndReap(std::unique_ptr<ThreadType> &thread) {
  if (!thread)
    return true;
  thread->Cancel();
  if (thread->WaitForExit(CancelledThreadGraceSeconds))
    return true;
  ConsoleError("A cancelled thread did not end; leaving it running.\n");
  thread.release();
  return false;
}

template <class ThreadType>
void TerminateAndJoin(const std::unique_ptr<ThreadType> &thread) {
  if (!thread)
    return;
  thread->Terminate();
  thread->Join();
}

void DeleteRemainingOutputEvents() {
  while (TEvent *event = OutputEventQueue.Get())
    delete event;
}

// Requests nobody will run any more: the scan threads have stopped.
void DeleteRemainingScanRequests() {
  while (TEvent *event = ScanRequestQueue.Get()) {
    delete event->GetScanRequest();
    delete event;
  }
  ClearDeferredScans();
}

// On a network that is not the lab, says before the first probe what the
// engine is about to send and where, so that nobody scans a network by
// accident.
void AnnounceActiveScanning() {
  const TCIDRBlock ownSubnet(GlobalConfig.GetAdapterNetwork(), GlobalConfig.GetAdapterNetmask());
  const std::string notice = ActiveScanningNotice(
      GlobalConfig.GetInterfaceName(), GlobalConfig.GetHomeNets(), ownSubnet, GlobalConfig.IsNoDiscovery(),
      static_cast<int>(GlobalConfig.GetBandwidthLimit() / 1024), GlobalConfig.GetSubnetPolicies().size());
  if (!notice.empty())
    ConsoleMessage("%s", notice.c_str());
}

void PrintEvent(const TEvent &event) {
  switch (event.GetType()) {
    case EVT_NEW_DEVICE:
      ConsoleMessage("New device: %s (%s).\n", event.GetDevice()->GetIPAddress().ToString().c_str(),
                     event.GetDevice()->GetMacAddress().ToString().c_str());
      break;
    case EVT_OPEN_PORT:
      ConsoleMessage("%s:%d (%s) is open.\n", event.GetDevice()->GetIPAddress().ToString().c_str(),
                     static_cast<int>(event.GetPort()), event.GetIPProtocol() == 6 ? "TCP" : "UDP");
      break;
    default: KV_LOG(DEBUG_POLL, "Unhandled event type!\n"); break;
  }
}

}  // namespace

void PrintUsage() {
  printf("Tollard -- the autonomous network device identification tool\n\n");
  printf("Usage: Tollard [options]\n\n");
  printf("\t-c <filename>\tRead the configuration from a file\n");
  printf("\t-a <IP address>\tActively scan the specified IP address\n");
  printf("\t-p\tDon't perform automatic device discovery\n");
  printf("\t-l\t\tList available network adapters\n");
  printf("\t-h\t\tPrint this help message\n");
  fflush(stdout);
}

int AgentExitStatus() { return EarlyExitStatus; }

// The front end calls these on its own thread, between AgentMain and
// AgentShutdown (which also run there), so the analysis manager cannot go
// away during a call.
size_t GetDeviceCount() {
  TAnalysisManager *manager = AnalysisManager();
  return manager != nullptr ? manager->GetDeviceManager()->GetDeviceCount() : 0;
}

TNetworkDevice *GetDevice(size_t index) {
  TAnalysisManager *manager = AnalysisManager();
  return manager != nullptr ? manager->GetDeviceManager()->GetDevice(index) : nullptr;
}

TScanStatusCounts GetScanStatus() {
  TScanStatusCounts counts;
  counts.AddressesScanned = AddressesProbed.load();
  counts.DevicesFound = GetDeviceCount();
  const size_t configured = static_cast<size_t>(GlobalConfig.GetScanThreads());
  for (size_t index = 0; index < configured; ++index) {
    const std::string status = ScanThreadStatus(index);
    if (!status.empty() && status != "Idle")
      ++counts.ThreadsActive;
  }
  size_t queued;
  {
    TQueueWalk walk(ScanRequestQueue);
    queued = ScanRequestQueue.Size();
  }
  counts.PendingProbes = queued + counts.ThreadsActive;
  return counts;
}

bool AgentMain(int argc, char **argv) {
  SleepMs(1000);
  OpenLog(GlobalConfig.GetLogFile().c_str());
  printf("Welcome to %s\n", BannerName);
  printf("Copyright (c) Kelvane developers. Watches and identifies the devices of one network segment.\n\n");
  fflush(stdout);

  const char *configPath = nullptr;
  switch (ReadOptions(argc, argv, &configPath)) {
    case TOptionsOutcome::Run: break;
    case TOptionsOutcome::StopSuccess: EarlyExitStatus = 0; return false;
    case TOptionsOutcome::StopFailure: EarlyExitStatus = 1; return false;
  }
  SetDebugMask(0);
  // Sockets report a closed peer as an error, not as a process-ending signal.
  signal(SIGPIPE, SIG_IGN);
  ConsoleMessage("Starting %s %s.\n", EngineName, EngineVersion);
  LoadConfiguration(configPath);
  if (GlobalConfig.GetAdapter() == nullptr)
    RunInterfaceDialogue();

  OpenLog(GlobalConfig.GetLogFile().c_str());
  LogSelectedAdapter();
  AnnounceActiveScanning();
  ConsoleMessage("%s %s is starting.\n", EngineName, EngineVersion);
  // Before any thread runs and before the first binding is made.
  TKelvaneBinding::InitializeTls();
  GlobalConfig.SetRunning(true);

  CreateCaptureThreads();
  CreateCLIThread();
  CreateScanThreads();  // the scheduler's switch scans use their context
  CreateScheduler();
  CreateCommunicationThread();
  // Before the threads start, so a stop request during start-up also ends
  // in an orderly shutdown instead of killing the process half-way.
  InstallStopSignals();
  StartThreads();
  if (TargetGiven)
    AnalysisManager()->AddDeviceByIP(TargetAddress);
  RegisterClassifyDevicesTask();
  return true;
}

bool AgentPoll() {
  if (ShuttingDown.load())
    return false;
  if (OutputEventQueue.IsEmpty())
    return true;
  TLocker guard(*OutputEventQueue.GetCondition());
  while (TEvent *event = OutputEventQueue.Get()) {
    PrintEvent(*event);
    delete event;  // the device stays in the table
  }
  return true;
}

void AgentShutdown() {
  ShuttingDown.store(true);
  printf("\nShutting down. Please wait...\n");
  fflush(stdout);
  ConsoleMessage("Shutting down. Please wait...\n");

  AnnounceWait("Waiting for CLI thread to terminate.\n");
  if (Threads.CLI != nullptr)
    Threads.CLI->Cancel();
  AnnounceWait("Waiting for scheduler thread to terminate.\n");
  CancelAndReap(Threads.Scheduler);
  if (Threads.Scheduler)
    Threads.Scheduler->StopSwitchThread();
  AnnounceWait("Waiting for scan threads to terminate.\n");
  StopScanThreads();
  if (Threads.ScanContext)
    Threads.ScanContext->Detach();
  AnnounceWait("Waiting for sniffer thread to terminate.\n");
  TerminateAndJoin(Threads.Sniffer);
  AnnounceWait("Waiting for analysis manager thread to terminate.\n");
  CancelAndReap(Threads.AnalysisManager);
  AnnounceWait("Waiting for communication thread to terminate.\n");
  TerminateAndJoin(Threads.Communication);

  Threads.AnalysisManager.reset();
  Threads.Sniffer.reset();
  {
    TLocker guard(ScanThreadsLock);
    Threads.ScanThreads.clear();
  }
  DeleteRemainingOutputEvents();
  DeleteRemainingScanRequests();
  Threads.Scheduler.reset();
  Threads.Communication.reset();
  ReleaseCLIThread();
  CloseLog();
}
