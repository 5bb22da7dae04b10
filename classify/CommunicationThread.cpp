#include "classify/CommunicationThread.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/Locker.h"
#include "base/Log.h"
#include "classify/ClassificationPacer.h"
#include "classify/ClassifyDeviceCmd.h"
#include "classify/ServerCmd.h"
#include "classify/TKelvaneBinding.h"

TCommunicationThread::TCommunicationThread(const TAgentConfig *config) : Config(config) {}

TCommunicationThread::~TCommunicationThread() {
  // Our members must not go while Run still uses them.
  Terminate();
  Join();
}

void TCommunicationThread::PostCommand(std::unique_ptr<TServerCmd> cmd) {
  if (!cmd)
    return;
  Posted.fetch_add(1);
  CommandQueue.Put(std::move(cmd));
}

void TCommunicationThread::RequeueCommands() {
  // FailedLock before the queue's locks, never the other way round.
  TLocker guard(FailedLock);
  while (!FailedCommands.empty()) {
    PostCommand(std::move(FailedCommands.front()));
    FailedCommands.pop_front();
  }
}

size_t TCommunicationThread::GetFailedCount() {
  TLocker guard(FailedLock);
  return FailedCommands.size();
}

bool TCommunicationThread::IsIdle() const {
  return Finished.load() == Posted.load() && (Pacer == nullptr || Pacer->GetWaiting() == 0);
}

void TCommunicationThread::ReleasePaced() {
  if (Pacer == nullptr)
    return;
  for (TNetworkDevice *device : Pacer->TakeDue())
    PostCommand(std::make_unique<TClassifyDeviceCmd>(device));
}

void TCommunicationThread::Run() {
  while (!IsTerminated()) {
    ReleasePaced();
    // While devices wait in the pacer, it is looked at every second.
    const unsigned waitSeconds = Pacer != nullptr && Pacer->GetWaiting() != 0 ? 1 : 5;
    std::optional<std::unique_ptr<TServerCmd>> cmd = CommandQueue.WaitAndGet(*this, waitSeconds);
    if (cmd && *cmd) {
      RunCommand(std::move(*cmd));
      Finished.fetch_add(1);
    }
  }
}

void TCommunicationThread::RunCommand(std::unique_ptr<TServerCmd> cmd) {
  if (cmd->GetAttempts() >= MaxExecutions)
    return;
  int result = -1;
  std::unique_ptr<TKelvaneBinding> binding;
  try {
    binding.reset(MakeBinding());
  } catch (const std::exception &error) {
    // No binding, no execution; but the attempt counts, so a command that
    // can never be sent is dropped after the retry limit as a failed one is.
    cmd->CountAttempt();
    ConsoleError("Server command failed: %s\n", error.what());
  }
  if (binding) {
    try {
      result = cmd->Execute(*binding);
    } catch (const std::exception &error) {
      // A command that could not run to its end is kept like one that failed.
      ConsoleError("Server command failed: %s\n", error.what());
    }
  }
  if (result == 0) {
    Succeeded.fetch_add(1);
    return;
  }
  // Kept for RequeueCommands; past the limit it is dropped when next taken.
  TLocker guard(FailedLock);
  FailedCommands.push_back(std::move(cmd));
}

TKelvaneBinding *TCommunicationThread::MakeBinding() {
  if (Config == nullptr)
    throw std::runtime_error("No configuration to reach the classification service with");
  return new TKelvaneBinding(*Config);
}
