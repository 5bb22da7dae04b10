#include "engine/Tollard.h"

#include <csignal>
#include <cstdio>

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

void PrintUsage() {
  printf("Tollard -- the autonomous network device identification tool\n\n");
  printf("Usage: Tollard [options]\n\n");
  printf("\t-c <filename>\tRead the configuration from a file\n");
  printf("\t-a <IP address>\tActively scan the specified IP address\n");
  printf("\t-r <file> [file...]\tRead the devices of capture files (pcap, pcapng) instead of an interface\n");
  printf("\t-p\tDon't perform automatic device discovery\n");
  printf("\t-l\t\tList available network adapters\n");
  printf("\t-h\t\tPrint this help message\n");
  fflush(stdout);
}

bool AgentMain(int argc, char **argv) {
  TEngine &engine = ProcessEngine();
  InstallStopSignals();
  return engine.Start(argc, argv);
}

bool AgentPoll() { return ProcessEngine().Poll(); }

void AgentShutdown() { ProcessEngine().Shutdown(); }

int AgentExitStatus() { return ProcessEngine().GetExitStatus(); }

size_t GetDeviceCount() { return ProcessEngine().GetDeviceCount(); }

TNetworkDevice *GetDevice(size_t index) { return ProcessEngine().GetDevice(index); }

TScanStatusCounts GetScanStatus() { return ProcessEngine().GetScanStatus(); }
