#include "engine/Tollard.h"

#include <csignal>
#include <cstdio>
#include <utility>

#include "engine/Engine.h"
#include "engine/FrontEndAccess.h"

const char *const EngineName = "Tollard";
const char *const EngineVersion = KELVANE_VERSION;

namespace {

void HandleStopSignal(int) { ProcessEngine().RequestStop(); }

// Before the threads start, so a stop request during start-up also ends in
// an orderly shutdown instead of killing the process half-way.
void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = HandleStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

TEngine &ProcessEngine() {
  // Made on first use, before any signal handler can ask for it.
  static TEngine engine;
  return engine;
}

void PrintUsage() { PrintUsageTo(stdout); }

void PrintUsageTo(FILE *out) {
  fprintf(out, "Tollard -- the autonomous network device identification tool\n\n");
  fprintf(out, "Usage: tollard [options]\n\n");
  fprintf(out, "\t-c <filename>\tRead the configuration from a file\n");
  fprintf(out, "\t-a <IP address>\tActively scan the specified IP address\n");
  fprintf(out, "\t-r <file> [file...]\tRead the devices of capture files (pcap, pcapng) instead of an interface\n");
  fprintf(out, "\t-p\tDon't perform automatic device discovery\n");
  fprintf(out, "\t-y\t\tScan networks not agreed to before without asking (unattended runs)\n");
  fprintf(out, "\t-t\t\tTest mode: the classification service's plain local endpoint (http://127.0.0.1:85/)\n");
  fprintf(out, "\t-l\t\tList available network adapters\n");
  fprintf(out, "\t-h, --help\tPrint this help message\n");
  fprintf(out, "\t--version\tPrint the version\n");
  fflush(out);
}

bool AgentMain(int argc, char **argv) {
  TEngine &engine = ProcessEngine();
  InstallStopSignals();
  return engine.Start(argc, argv);
}

bool AgentPoll() { return ProcessEngine().Poll(); }

void AgentSetUserMessageHandler(std::function<void(const TUserMessage &)> handler) {
  ProcessEngine().SetUserMessageHandler(std::move(handler));
}

void AgentSetScanQuestion(std::function<bool(const std::string &question)> asker) {
  ProcessEngine().SetScanQuestion(std::move(asker));
}

void AgentConfirmScanning() { ProcessEngine().ConfirmActiveScanning(); }

void AgentShutdown() { ProcessEngine().Shutdown(); }

int AgentExitStatus() { return ProcessEngine().GetExitStatus(); }

size_t GetDeviceCount() { return ProcessEngine().GetDeviceCount(); }

TNetworkDevice *GetDevice(size_t index) { return ProcessEngine().GetDevice(index); }

TScanStatusCounts GetScanStatus() { return ProcessEngine().GetScanStatus(); }
