#include "engine/Engine.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "analysis/AnalysisManager.h"
#include "base/Locker.h"
#include "base/Log.h"
#include "base/TollardUtils.h"
#include "base/UserMessages.h"
#include "capture/SniffThread.h"
#include "classify/ClassificationPacer.h"
#include "classify/ClassifyDeviceCmd.h"
#include "classify/CommunicationThread.h"
#include "classify/TKelvaneBinding.h"
#include "config/AdapterDialogue.h"
#include "console/CLIThread.h"
#include "devices/DeviceManager.h"
#include "devices/NetworkDevice.h"
#include "analysis/CaptureFileInterface.h"
#include "engine/CaptureReplay.h"
#include "engine/DeviceTable.h"
#include "engine/ProgressReporter.h"
#include "engine/ScanConfirmation.h"
#include "engine/ScanNotice.h"
#include "reports/DeviceReports.h"
#include "engine/SchedulerThread.h"
#include "engine/Usage.h"
#include "net/CIDRBlock.h"
#include "net/NetworkAdapter.h"
#include "scan/BandwidthLimiter.h"
#include "scan/DeviceShare.h"
#include "scan/ScanContext.h"
#include "scan/ScanThread.h"
#include "store/InventoryThread.h"

namespace {

const char *const BannerName = "Tollard " KELVANE_VERSION;
const char *const OptionString = "tlpsyr:a:c:";
// Home networks of a capture file read without any: the private blocks
// (RFC 1918, link-local, shared address space, the benchmarking block). A
// capture holds its segment's devices and the servers they talk to; these
// keep the servers out.
const char *const PrivateHomeNets =
    "10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16,100.64.0.0/10,198.18.0.0/15";
// How long shutdown waits for a cancelled thread to leave its wait; a thread
// that has not ended by then is left alone rather than deleted under it.
const unsigned CancelledThreadGraceSeconds = 10;
// The console thread notices the shutdown within one poll of its input.
const unsigned ConsoleThreadGraceSeconds = 2;
// Period of the "ClassifyDevices" task, in the scheduler's seconds.
const int ClassifyDevicesPeriod = 900;

// The classic line, then what the user did wrong in words: the option that
// lacks its argument, or the word that is no option at all.
void ReportBadOption(int argc, char **argv) {
  // getopt stays on a word while it reads its letters and moves past it after.
  const char *word = nullptr;
  for (int index : {optind, optind - 1})
    if (index > 0 && index < argc && strncmp(argv[index], "--", 2) == 0 && word == nullptr)
      word = argv[index];
  const char *argumentOption = optopt != 0 ? strchr(OptionString, optopt) : nullptr;
  if (argumentOption != nullptr && argumentOption[1] == ':') {
    fprintf(stderr, "Unhandled option: -%c\n", optopt);
    fprintf(stderr, "Option -%c needs an argument.\n", optopt);
  } else if (word != nullptr && strncmp(word, "--", 2) == 0) {
    fprintf(stderr, "Unknown option: %s\n", word);
  } else {
    fprintf(stderr, "Unhandled option: -%c\n", optopt);
  }
  fprintf(stderr, "Try \"tollard --help\".\n");
  fflush(stderr);
}

void StartThread(TThread *thread, const char *startedMessage) {
  if (thread == nullptr)
    return;
  thread->Start();
  ConsoleMessage("%s", startedMessage);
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

}  // namespace

// The long-lived threads, in the order they are created.
struct TEngineThreads {
  std::unique_ptr<TAnalysisManager> AnalysisManager;
  std::unique_ptr<TCaptureReplay> Replay;  // -r only
  std::unique_ptr<TSniffThread> Sniffer;
  TCLIThread *CLI = nullptr;  // deleted only once it has ended: it may be reading the console
  std::unique_ptr<TSchedulerThread> Scheduler;
  std::unique_ptr<TClassificationPacer> Pacer;  // read by the communication thread: made before it
  std::unique_ptr<TCommunicationThread> Communication;
  // Kept until the engine goes: a killed scan thread left running past
  // shutdown still reads it (detached by then).
  std::unique_ptr<TScanContext> ScanContext;
  std::unique_ptr<TDeviceShare> DeviceShare;  // read through the context: kept with it
  TScanThreadSlots ScanThreads;               // the scheduler replaces a slot's thread when it kills a scan
  // Reads the analysis manager's device table: stopped before it goes.
  std::unique_ptr<TInventoryThread> Inventory;
};

TEngine::TEngine()
    : Limiter(std::make_unique<TBandwidthLimiter>(&TBandwidthLimiter::MonotonicMs,
                                                  [this] { return Config.GetBandwidthLimit(); })),
      Threads(std::make_unique<TEngineThreads>()) {}

TEngine::~TEngine() {
  if (Started)
    Shutdown();
  // A scan context that a killed, still running scan thread may read stays.
  if (AbandonedScanThreads != 0 && Threads->ScanContext) {
    Threads->ScanContext.release();
    Threads->DeviceShare.release();
  }
}

TAnalysisManager *TEngine::GetAnalysisManager() const { return Threads->AnalysisManager.get(); }

TEngine::TOptionsOutcome TEngine::ReadOptions(int argc, char **argv, const char **configPath) {
  opterr = 0;  // unknown options get our own message
  optind = 0;  // full rescan, so an engine can be started again in one process
  int option;
  while ((option = getopt(argc, argv, OptionString)) > 0) {
    switch (option) {
      case 'c': *configPath = optarg; break;
      case 'a':
        TargetAddress = TIPAddress(ntohl(inet_addr(optarg)));
        TargetGiven = true;
        break;
      case 'p': Config.SetNoDiscovery(true); break;
      case 't': Config.SetTestMode(true); break;
      case 's': break;  // accepted for compatibility; no effect
      case 'y': AssumeYes = true; break;
      case 'r': ReplayFiles.push_back(optarg); break;
      case 'l': ListAdapters(); return TOptionsOutcome::StopSuccess;
      case '?':
        if (optopt == 'h' || optopt == '?') {
          PrintUsage();
          return TOptionsOutcome::StopSuccess;
        }
        ReportBadOption(argc, argv);
        return TOptionsOutcome::StopFailure;
      default:
        fprintf(stderr, "Unhandled option: -%c\n", option);
        PrintUsageTo(stderr);
        return TOptionsOutcome::StopFailure;
    }
  }
  // "-r FILE FILE2 ...": the files after the first, in order.
  while (!ReplayFiles.empty() && optind < argc)
    ReplayFiles.push_back(argv[optind++]);
  return TOptionsOutcome::Run;
}

void TEngine::LoadConfiguration(const char *configPath) {
  if (configPath == nullptr) {
    ConsoleMessage("No configuration file was specified.\n");
    return;
  }
  Config.Load(configPath);
  SetDebugMask(Config.GetDebugLevel());
}

// The analysis manager, and the sniffer that feeds its packet queue. The
// capture is opened here, so a missing interface or privilege stops the
// start before any thread runs.
void TEngine::CreateCaptureThreads() {
  TAnalysisManager::TSettings settings;
  settings.Config = &Config;
  settings.Limiter = Limiter.get();
  auto manager = std::make_unique<TAnalysisManager>(std::move(settings));
  manager->SetNoticeQueue(&Notices);
  auto sniffer = std::make_unique<TSniffThread>(Config.GetAdapter()->GetName(), Config.IsPromiscuous());
  sniffer->AddPacketQueue(manager->GetPacketQueue());
  Threads->AnalysisManager = std::move(manager);
  Threads->Sniffer = std::move(sniffer);
}

std::string TEngine::GetScanThreadStatus(size_t index) const {
  TLocker guard(ScanThreadsLock);
  return index < Threads->ScanThreads.size() ? Threads->ScanThreads[index]->GetStatus() : std::string();
}

// The console reads the engine only through these parts and their locks.
void TEngine::CreateCLIThread() {
  TConsoleEngine engine;
  engine.Config = &Config;
  engine.AnalysisManager = GetAnalysisManager();
  engine.Sniffer = Threads->Sniffer.get();
  engine.ScanRequests = &ScanRequests;
  engine.ScanThreadStatus = [this](size_t index) { return GetScanThreadStatus(index); };
  engine.ShuttingDown = &StopRequested;
  engine.ConfirmScanning = [this] { ConfirmActiveScanning(); };
  engine.WriteReports = [this] { return WriteReports(); };
  Threads->CLI = new TCLIThread(engine);
}

// The scanning threads and what their probes reach: the configuration, the
// sniffer's capture handle, the device table and the limiter.
void TEngine::CreateScanThreads() {
  TAnalysisManager *manager = GetAnalysisManager();
  manager->SetScanRequestQueue(&ScanRequests);
  Threads->ScanContext =
      std::make_unique<TScanContext>(&Config, Threads->Sniffer.get(), manager->GetDeviceManager(), Limiter.get());
  // A share per device, so that devices that answer slowly cannot hold
  // every thread.
  Threads->DeviceShare = std::make_unique<TDeviceShare>(static_cast<size_t>(std::max(Config.GetScanThreads(), 1)));
  Threads->ScanContext->SetDeviceShare(Threads->DeviceShare.get());
  TLocker guard(ScanThreadsLock);
  Threads->ScanThreads.clear();
  for (int index = 0; index < Config.GetScanThreads(); ++index)
    Threads->ScanThreads.push_back(std::make_unique<TScanThread>(&ScanRequests, Threads->ScanContext.get()));
}

void TEngine::CreateScheduler() {
  TAnalysisManager *manager = GetAnalysisManager();
  TSchedulerLinks links;
  links.Config = &Config;
  links.RequestQueue = &ScanRequests;
  links.ScanThreads = &Threads->ScanThreads;
  links.ScanThreadsLock = &ScanThreadsLock;
  links.Devices = manager->GetDeviceManager();
  links.Plan = &manager->GetScanPlan();
  links.SweepReplyQueue = manager->GetResultQueue();
  links.SwitchReplyQueue = manager->GetResultQueue();
  links.Context = Threads->ScanContext.get();
  TEngineThreads *threads = Threads.get();
  links.RequeueCommands = [threads] {
    // The communication thread's retry of failed server commands, once it exists.
    if (threads->Communication)
      threads->Communication->RequeueCommands();
  };
  Threads->Scheduler = std::make_unique<TSchedulerThread>(std::move(links));
}

// The one thread that talks to the classification service; the analysis
// manager's ClassifyDevice (and through it the feedback operations) posts to it.
void TEngine::CreateCommunicationThread() {
  auto communication = std::make_unique<TCommunicationThread>(&Config);
  TCommunicationThread *thread = communication.get();
  Threads->Communication = std::move(communication);
  // Devices to classify wait in the paced queue; the thread sends them at
  // the configured rate.
  Threads->Pacer = std::make_unique<TClassificationPacer>(Config.GetClassifyRate(), Config.GetClassifyQueue());
  thread->SetPacer(Threads->Pacer.get());
  TClassificationPacer *pacer = Threads->Pacer.get();
  if (TAnalysisManager *manager = GetAnalysisManager())
    manager->SetClassifyPoster([thread, pacer](TNetworkDevice *device) {
      if (pacer->Post(device))
        thread->GetCommandQueue().GetCondition()->Broadcast();
    });
}

// The device store and the events: the known devices are put into the
// table before any thread runs, so they show at once and the scans treat
// them as devices seen before. A store that cannot be read stops the start
// (the message says why); it is never replaced.
void TEngine::CreateInventory() {
  TInventory::TSettings settings;
  settings.Devices = GetAnalysisManager()->GetDeviceManager();
  const std::string storePath = Config.GetDeviceStorePath();
  if (!storePath.empty())
    settings.Store = std::make_unique<TDeviceStore>(storePath);
  TEventOutput::TSettings events;
  events.FilePath = Config.GetEventLogPath();
  events.Console = Config.IsEventConsole();
  events.Syslog = Config.IsEventSyslog();
  events.Command = Config.GetEventCommand();
  settings.Events = std::make_unique<TEventOutput>(std::move(events));
  settings.RetentionSeconds = static_cast<time_t>(Config.GetDeviceRetentionDays()) * 86400;
  settings.GoneAfterSeconds = static_cast<time_t>(Config.GetGoneAfterMinutes()) * 60;
  auto inventory = std::make_unique<TInventory>(std::move(settings));
  const size_t restored = inventory->Restore(time(nullptr), [this](const TStoredDevice &device) {
    return !device.IPAddress.IsSet() || Config.IsHomeAddress(device.IPAddress);
  });
  if (!storePath.empty())
    ConsoleMessage("Restored %zu known devices from %s.\n", restored, storePath.c_str());
  Threads->Inventory = std::make_unique<TInventoryThread>(std::move(inventory));
}

void TEngine::StartThreads() {
  StartThread(Threads->Communication.get(), "Communication thread has started.\n");
  StartThread(Threads->Sniffer.get(), "Packet capture thread has started.\n");
  StartThread(Threads->AnalysisManager.get(), "Analysis management thread has started.\n");
  StartThread(Threads->CLI, "CLI thread has started.\n");
  for (auto &scanThread : Threads->ScanThreads)
    scanThread->Start();
  if (!Threads->ScanThreads.empty())
    ConsoleMessage("Scanning threads have started.\n");
  StartThread(Threads->Scheduler.get(), "Scan scheduler thread has started.\n");
  StartThread(Threads->Inventory.get(), "Inventory thread has started.\n");
}

// Stops the scanning threads in index order. Each is woken after its stop
// flag is set, so it leaves its wait for requests at once.
void TEngine::StopScanThreads() {
  // The slots are read without ScanThreadsLock: the scheduler that replaces
  // threads has ended by now, and holding the lock around the queue's would
  // order the two locks against the scheduler's pass.
  for (auto &scanThread : Threads->ScanThreads) {
    scanThread->Terminate();
    {
      TLocker guard(*ScanRequests.GetCondition());
      ScanRequests.GetCondition()->Broadcast();
    }
    scanThread->Join();
  }
}

// The networks the engine will probe: the home networks, or its own subnet
// when none are configured.
std::vector<TCIDRBlock> TEngine::NetworksToScan() const {
  std::vector<TCIDRBlock> networks = Config.GetHomeNets();
  if (networks.empty())
    networks.emplace_back(Config.GetAdapterNetwork(), Config.GetAdapterNetmask());
  return networks;
}

// On a network that is not the lab, says before the first probe what the
// engine is about to send and where, so that nobody scans a network by
// accident; a network not agreed to before waits for the user's yes.
void TEngine::AnnounceActiveScanning() {
  const TCIDRBlock ownSubnet(Config.GetAdapterNetwork(), Config.GetAdapterNetmask());
  const std::string notice =
      ActiveScanningNotice(Config.GetInterfaceName(), Config.GetHomeNets(), ownSubnet, Config.IsNoDiscovery(),
                           static_cast<int>(Config.GetBandwidthLimit() / 1024), Config.GetSubnetPolicies().size());
  if (notice.empty())
    return;
  ConsoleMessage("%s", notice.c_str());
  Config.GetUserMessages().Post(TUserSeverity::Info, notice.substr(0, notice.size() - 1));
  const TScanConfirmation confirmation;
  const std::vector<TCIDRBlock> unconfirmed = confirmation.Unconfirmed(NetworksToScan());
  if (unconfirmed.empty())
    return;
  std::string list;
  for (const TCIDRBlock &block : unconfirmed)
    list += (list.empty() ? "" : ", ") + block.ToString();
  if (AssumeYes || Config.IsScanWithoutAsking()) {
    confirmation.Remember(unconfirmed);
    Config.GetUserMessages().Post(TUserSeverity::Info, std::string("Scanning ") + list + " as agreed by " +
                                                           (AssumeYes ? "-y" : "scan_without_asking") + ".");
    return;
  }
  DeliverUserMessages();
  if (ScanQuestion && ScanQuestion("Scan " + list + " now? Type yes to scan, anything else to only watch: ")) {
    confirmation.Remember(unconfirmed);
    return;
  }
  Config.SetScanningHeld(true);
  Config.GetUserMessages().Post(TUserSeverity::Warning,
                                "active scanning of " + list + " is held: the engine only watches the traffic. " +
                                    "Type \"scan confirm\" on the console to scan, or start with -y (or " +
                                    "scan_without_asking=true in the configuration) for unattended runs.");
}

void TEngine::ConfirmActiveScanning() {
  if (!Config.IsScanningHeld())
    return;
  TScanConfirmation().Remember(TScanConfirmation().Unconfirmed(NetworksToScan()));
  Config.SetScanningHeld(false);
  Config.GetUserMessages().Post(TUserSeverity::Info, "Active scanning agreed: held scans go out now.");
}

void TEngine::DeliverUserMessages() {
  while (std::optional<TUserMessage> message = Config.GetUserMessages().Take()) {
    if (UserMessageHandler) {
      UserMessageHandler(*message);
      continue;
    }
    FILE *stream = message->Severity == TUserSeverity::Info ? stdout : stderr;
    fprintf(stream, "%s\n", UserMessageLine(*message).c_str());
    fflush(stream);
  }
}

std::string TEngine::WriteReports() {
  TAnalysisManager *manager = GetAnalysisManager();
  if (manager == nullptr)
    return "No devices to report: the engine is not running.";
  DumpReports(*manager->GetDeviceManager(), Config.GetReportDirectory());
  return "Reports written to " + Config.GetReportDirectory() + "/ (all_devices_list.csv, devices.jsonl).";
}

void TEngine::PrintNotice(const TEngineNotice &notice) const {
  if (const auto *device = std::get_if<TNewDeviceNotice>(&notice)) {
    if (Progress)
      Progress->NewDevice(*device->Device);
    ConsoleMessage("New device: %s (%s).\n", device->Device->GetIPAddress().ToString().c_str(),
                   device->Device->GetMacAddress().ToString().c_str());
  } else if (const auto *port = std::get_if<TOpenPortNotice>(&notice)) {
    ConsoleMessage("%s:%d (%s) is open.\n", port->Device->GetIPAddress().ToString().c_str(),
                   static_cast<int>(port->Port), port->Protocol == 6 ? "TCP" : "UDP");
  }
}

bool TEngine::Start(int argc, char **argv) {
  SleepMs(1000);
  OpenLog(Config.GetLogFile().c_str());
  printf("Welcome to %s\n", BannerName);
  printf("Copyright (c) Kelvane developers. Watches and identifies the devices of one network segment.\n\n");
  fflush(stdout);

  const char *configPath = nullptr;
  switch (ReadOptions(argc, argv, &configPath)) {
    case TOptionsOutcome::Run: break;
    case TOptionsOutcome::StopSuccess: ExitStatus = 0; return false;
    case TOptionsOutcome::StopFailure: ExitStatus = 1; return false;
  }
  SetDebugMask(0);
  // Sockets report a closed peer as an error, not as a process-ending signal.
  signal(SIGPIPE, SIG_IGN);
  ConsoleMessage("Starting %s %s.\n", EngineName, EngineVersion);
  try {
    LoadConfiguration(configPath);
  } catch (const std::exception &) {
    DeliverUserMessages();  // the line at fault, before the front end reports the failure
    throw;
  }
  DeliverUserMessages();
  if (!ReplayFiles.empty())
    return StartReplay();
  if (Config.GetAdapter() == nullptr)
    RunInterfaceDialogue(Config);

  OpenLog(Config.GetLogFile().c_str());
  TNetworkAdapter *adapter = Config.GetAdapter();
  KV_LOG(DEBUG_CONFIG, "Added %s (IP: %s, Netmask: %s, Network: %s, Broadcast: %s)\n", adapter->GetName().c_str(),
         Config.GetAdapterAddress().ToString().c_str(), Config.GetAdapterNetmask().ToString().c_str(),
         Config.GetAdapterNetwork().ToString().c_str(), Config.GetAdapterBroadcast().ToString().c_str());
  Config.ReportHomeNetsOffAdapter();
  DeliverUserMessages();
  AnnounceActiveScanning();
  DeliverUserMessages();  // before the console's prompt
  ConsoleMessage("%s %s is starting.\n", EngineName, EngineVersion);
  // Before any thread runs and before the first binding is made.
  TKelvaneBinding::InitializeTls();
  Config.SetRunning(true);

  Started = true;
  CreateCaptureThreads();
  CreateInventory();
  CreateCLIThread();
  CreateScanThreads();  // the scheduler's switch scans use their context
  CreateScheduler();
  CreateCommunicationThread();
  TProgressReporter::TSettings progress;
  progress.AnnounceDevices = Config.IsAnnouncingDevices();
  progress.ProgressSeconds = Config.GetProgressInterval();
  Progress = std::make_unique<TProgressReporter>(std::move(progress), Config.GetUserMessages());
  StartThreads();
  if (TargetGiven)
    GetAnalysisManager()->AddDeviceByIP(TargetAddress);
  // Devices whose scans are done but that have no classification yet (the
  // service was unreachable, say) are sent again.
  TAnalysisManager *manager = GetAnalysisManager();
  Threads->Scheduler->AddTask("ClassifyDevices", ClassifyDevicesPeriod,
                              [manager](int) { manager->ClassifyWaitingDevices(); });
  return true;
}

bool TEngine::StartReplay() {
  OpenLog(Config.GetLogFile().c_str());
  if (Config.GetHomeNets().empty()) {
    Config.ParseLine(std::string("home_net=") + PrivateHomeNets);
    ConsoleMessage("No home_net given: the private networks are home for the capture file.\n");
  }
  TKelvaneBinding::InitializeTls();
  Started = true;
  TAnalysisManager::TSettings settings;
  settings.Config = &Config;
  settings.Interface = std::make_unique<TCaptureFileInterface>(Config);
  settings.Clock = [this] { return ReplayClock.load(); };
  Threads->AnalysisManager = std::make_unique<TAnalysisManager>(std::move(settings));
  Threads->AnalysisManager->SetNoticeQueue(&Notices);
  CreateCommunicationThread();
  TCaptureReplay::TSettings replay;
  replay.Files = ReplayFiles;
  replay.Manager = Threads->AnalysisManager.get();
  replay.Communication = Threads->Communication.get();
  replay.Clock = &ReplayClock;
  Threads->Replay = std::make_unique<TCaptureReplay>(std::move(replay));
  StartThread(Threads->Communication.get(), "Communication thread has started.\n");
  StartThread(Threads->Replay.get(), "Capture file reading has started.\n");
  return true;
}

// The end of a replay: the reports, the table of devices and the reading
// rate; a file that could not be read makes the exit status 1.
void TEngine::FinishReplay() {
  TCaptureReplay &replay = *Threads->Replay;
  replay.Terminate();
  replay.Join();
  TerminateAndJoin(Threads->Communication);
  const TDeviceManager &devices = *Threads->AnalysisManager->GetDeviceManager();
  const auto reportsStart = std::chrono::steady_clock::now();
  DumpReports(devices, Config.GetReportDirectory());
  const std::chrono::duration<double> reportsTook = std::chrono::steady_clock::now() - reportsStart;
  printf("%s", DeviceTableText(devices).c_str());
  printf("Reports written in %.3f s.\n", reportsTook.count());
  const double seconds = replay.GetReadSeconds();
  printf("%zu devices in %llu frames; read, decoded and analysed in %.2f s: %.0f frames per second.\n",
         devices.GetDeviceCount(), static_cast<unsigned long long>(replay.GetFrames()), seconds,
         seconds > 0 ? static_cast<double>(replay.GetFrames()) / seconds : 0.0);
  const std::string error = replay.GetError();
  if (!error.empty()) {
    fprintf(stderr, "Error: %s\n", error.c_str());
    ExitStatus = 1;
  }
  fflush(stdout);
}

bool TEngine::Poll() {
  if (Threads->Replay && Threads->Replay->IsDone())
    StopRequested.store(true);
  if (StopRequested.load())
    return false;
  while (std::optional<TEngineNotice> notice = Notices.Get())
    PrintNotice(*notice);
  if (Progress && GetAnalysisManager() != nullptr)
    Progress->Tick(*GetAnalysisManager()->GetDeviceManager());
  DeliverUserMessages();
  return true;
}

void TEngine::Shutdown() {
  if (!Started)
    return;
  Started = false;
  StopRequested.store(true);
  while (std::optional<TEngineNotice> notice = Notices.Get())
    PrintNotice(*notice);
  DeliverUserMessages();
  if (Threads->Replay) {
    FinishReplay();
    Threads->Replay.reset();
    Threads->AnalysisManager.reset();
    Threads->Communication.reset();
    CloseLog();
    return;
  }
  printf("\nShutting down. Please wait...\n");
  fflush(stdout);
  ConsoleMessage("Shutting down. Please wait...\n");

  AnnounceWait("Waiting for CLI thread to terminate.\n");
  if (Threads->CLI != nullptr)
    Threads->CLI->Cancel();
  AnnounceWait("Waiting for scheduler thread to terminate.\n");
  CancelAndReap(Threads->Scheduler);
  if (Threads->Scheduler)
    Threads->Scheduler->StopSwitchThread();
  AnnounceWait("Waiting for scan threads to terminate.\n");
  StopScanThreads();
  if (Threads->ScanContext)
    Threads->ScanContext->Detach();
  AnnounceWait("Waiting for sniffer thread to terminate.\n");
  TerminateAndJoin(Threads->Sniffer);
  AnnounceWait("Waiting for analysis manager thread to terminate.\n");
  CancelAndReap(Threads->AnalysisManager);
  // Its last pass sees every device the capture and the scans made; an
  // answer of the service still arriving is asked again at the next start.
  AnnounceWait("Writing the device store.\n");
  if (Threads->Inventory)
    Threads->Inventory->Stop();
  Threads->Inventory.reset();
  AnnounceWait("Waiting for communication thread to terminate.\n");
  TerminateAndJoin(Threads->Communication);

  // Every thread has stopped: the reports and the summary hold the final table.
  if (Threads->AnalysisManager) {
    const TDeviceManager &devices = *Threads->AnalysisManager->GetDeviceManager();
    DumpReports(devices, Config.GetReportDirectory());
    if (Progress)
      Config.GetUserMessages().Post(TUserSeverity::Info, Progress->Summary(devices, Config.GetReportDirectory()));
  }
  DeliverUserMessages();
  Progress.reset();
  Threads->AnalysisManager.reset();
  Threads->Sniffer.reset();
  {
    TLocker guard(ScanThreadsLock);
    Threads->ScanThreads.clear();
  }
  while (Notices.Get()) {
  }
  while (ScanRequests.Get()) {
  }
  if (Threads->Scheduler)
    AbandonedScanThreads += Threads->Scheduler->ReleaseKilledThreads();
  Threads->Scheduler.reset();
  Threads->Communication.reset();
  if (Threads->CLI != nullptr && Threads->CLI->WaitForExit(ConsoleThreadGraceSeconds))
    delete Threads->CLI;
  Threads->CLI = nullptr;
  CloseLog();
}

// The front end calls these on its own thread, between Start and Shutdown
// (which also run there), so the analysis manager cannot go away during a call.
size_t TEngine::GetDeviceCount() const {
  TAnalysisManager *manager = GetAnalysisManager();
  return manager != nullptr ? manager->GetDeviceManager()->GetDeviceCount() : 0;
}

TNetworkDevice *TEngine::GetDevice(size_t index) const {
  TAnalysisManager *manager = GetAnalysisManager();
  return manager != nullptr ? manager->GetDeviceManager()->GetDevice(index) : nullptr;
}

TScanStatusCounts TEngine::GetScanStatus() const {
  TScanStatusCounts counts;
  counts.AddressesScanned = Threads->ScanContext ? Threads->ScanContext->GetAddressesProbed() : 0;
  counts.DevicesFound = GetDeviceCount();
  const size_t configured = static_cast<size_t>(Config.GetScanThreads());
  for (size_t index = 0; index < configured; ++index) {
    const std::string status = GetScanThreadStatus(index);
    if (!status.empty() && status != "Idle")
      ++counts.ThreadsActive;
  }
  counts.PendingProbes = ScanRequests.Size() + counts.ThreadsActive;
  return counts;
}
