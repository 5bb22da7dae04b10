// One engine: its configuration, queues, threads and shutdown flag, owned by
// one object, so that several can live in one process (a test runs two side
// by side). A front end drives it with three calls: Start with a command
// line, Poll while running, Shutdown once. The front-end contract of
// engine/Tollard.h runs the process's own engine through them.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "analysis/EngineNotice.h"
#include "base/UserMessage.h"
#include "config/AgentConfig.h"
#include "engine/FrontEndAccess.h"
#include "net/CIDRBlock.h"
#include "net/IPAddress.h"
#include "scan/ScanRequest.h"

class TAnalysisManager;
class TBandwidthLimiter;
class TCLIThread;
class TCommunicationThread;
class TNetworkDevice;
class TProgressReporter;
class TScanContext;
class TSchedulerThread;
class TSniffThread;
class TThread;
struct TEngineThreads;

class TEngine {
 public:
  TEngine();
  // Shuts the engine down when it still runs.
  ~TEngine();
  TEngine(const TEngine &) = delete;
  TEngine &operator=(const TEngine &) = delete;

  // True when every thread was started; false when -l, -h, -? or an
  // unhandled option ended the run early (GetExitStatus then tells the front
  // end how to exit). Failures raise std::runtime_error.
  bool Start(int argc, char **argv);
  // Prints every queued notice; false once a stop was requested.
  bool Poll();
  // Stops the threads in order and frees the engine's objects. Once.
  void Shutdown();
  // After Start returned false: 0 for -h, -? and -l, 1 for an unhandled option.
  int GetExitStatus() const { return ExitStatus; }

  // Set by the console's quit, SIGINT/SIGTERM (see Tollard.h) and Shutdown;
  // never cleared.
  void RequestStop() { StopRequested.store(true); }
  bool IsStopRequested() const { return StopRequested.load(); }

  // Where the engine's messages for the user go, on the front end's thread
  // (during Start, Poll and Shutdown). Without a handler they are printed:
  // information on standard output, warnings and errors on standard error.
  using TUserMessageHandler = std::function<void(const TUserMessage &)>;
  void SetUserMessageHandler(TUserMessageHandler handler) { UserMessageHandler = std::move(handler); }

  // Asks the user whether the networks named in the question may be
  // scanned (true: yes). Without an asker, scanning of networks not seen
  // before is held until ConfirmActiveScanning.
  using TScanQuestion = std::function<bool(const std::string &question)>;
  void SetScanQuestion(TScanQuestion asker) { ScanQuestion = std::move(asker); }
  // The user's yes after the start: records the networks and releases the
  // held scans (they go out at the scheduler's next pass).
  void ConfirmActiveScanning();

  TAgentConfig &GetConfig() { return Config; }
  // Null before Start and after Shutdown.
  TAnalysisManager *GetAnalysisManager() const;
  TScanRequestQueue &GetScanRequests() { return ScanRequests; }
  TNoticeQueue &GetNotices() { return Notices; }

  // What a front end reads: the engine's device table (0 and null while the
  // engine is not running) and its scan counters.
  size_t GetDeviceCount() const;
  TNetworkDevice *GetDevice(size_t index) const;  // null past the end
  TScanStatusCounts GetScanStatus() const;
  // The status text of a scanning thread ("Idle" or what it runs); "" past the end.
  std::string GetScanThreadStatus(size_t index) const;

 private:
  enum class TOptionsOutcome { Run, StopSuccess, StopFailure };
  TOptionsOutcome ReadOptions(int argc, char **argv, const char **configPath);
  // "-r FILE...": reads the files instead of an interface (CaptureReplay.h).
  bool StartReplay();
  void FinishReplay();
  void LoadConfiguration(const char *configPath);
  void CreateCaptureThreads();
  void CreateCLIThread();
  void CreateScanThreads();
  void CreateScheduler();
  void CreateCommunicationThread();
  void CreateInventory();
  void StartThreads();
  void StopScanThreads();
  void AnnounceActiveScanning();
  std::vector<TCIDRBlock> NetworksToScan() const;
  void PrintNotice(const TEngineNotice &notice) const;
  // Hands every queued user message to the handler (or prints it).
  void DeliverUserMessages();
  // Writes the device reports now; says where, or why not.
  std::string WriteReports();

  TAgentConfig Config;
  std::atomic<bool> StopRequested{false};
  TScanRequestQueue ScanRequests;
  TNoticeQueue Notices;
  std::unique_ptr<TBandwidthLimiter> Limiter;
  TIPAddress TargetAddress;  // -a
  bool TargetGiven = false;
  std::vector<std::string> ReplayFiles;  // -r
  std::atomic<time_t> ReplayClock{0};    // the time of the frame being read
  int ExitStatus = 0;
  bool Started = false;
  int AbandonedScanThreads = 0;  // killed threads still running after shutdown
  // Guards the scanning threads' slots: the scheduler replaces a slot's
  // thread when it kills a scan while readers list their status.
  mutable std::mutex ScanThreadsLock;
  std::unique_ptr<TEngineThreads> Threads;
  TUserMessageHandler UserMessageHandler;
  TScanQuestion ScanQuestion;
  bool AssumeYes = false;                       // -y
  std::unique_ptr<TProgressReporter> Progress;  // a live run's, not a replay's
};
