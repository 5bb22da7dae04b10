#include "engine/Tollard.h"

#include <csignal>
#include <cstdio>
#include <utility>

#include "engine/Engine.h"
#include "engine/FrontEndAccess.h"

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
