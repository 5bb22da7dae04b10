#include "classify/CommunicationThread.h"

#include <exception>
#include <memory>

#include "base/Locker.h"
#include "base/Log.h"
#include "classify/ServerCmd.h"
#include "classify/TKelvaneBinding.h"

namespace {

// Guards the engine's instance: a post and the instance's withdrawal never
// overlap, so nothing is posted to a thread that is going away.
std::mutex EngineInstanceLock;
TCommunicationThread *EngineInstance = nullptr;

}  // namespace

TCommunicationThread::TCommunicationThread() = default;

TCommunicationThread::~TCommunicationThread() {
  {
    std::lock_guard<std::mutex> guard(EngineInstanceLock);
    if (EngineInstance == this)
      EngineInstance = nullptr;
  }
  // Our members must not go while Run still uses them.
  Terminate();
  Join();
  DeleteQueuedCommands();
  TLocker guard(FailedLock);
  for (TServerCmd *cmd : FailedCommands)
    delete cmd;
  FailedCommands.clear();
}

void TCommunicationThread::DeleteQueuedCommands() {
  while (TEvent *event = CommandQueue.Get()) {
    if (event->GetType() == EVT_SERVER_CMD)
      delete event->GetServerCmd();
    delete event;
  }
}

void TCommunicationThread::PostCommand(TServerCmd *cmd) { CommandQueue.Put(new TEvent(cmd)); }

void TCommunicationThread::RequeueCommands() {
  // FailedLock before the queue's locks, never the other way round.
  TLocker guard(FailedLock);
  while (!FailedCommands.empty()) {
    PostCommand(FailedCommands.front());
    FailedCommands.pop_front();
  }
}

size_t TCommunicationThread::GetFailedCount() {
  TLocker guard(FailedLock);
  return FailedCommands.size();
}

void TCommunicationThread::Run() {
  while (!IsTerminated()) {
    TEvent *event = CommandQueue.WaitAndGet(*this);
    if (event == nullptr)
      continue;
    // Only server commands are posted here; anything else is dropped, payload untouched.
    TServerCmd *cmd = event->GetType() == EVT_SERVER_CMD ? event->GetServerCmd() : nullptr;
    delete event;
    if (cmd != nullptr)
      RunCommand(cmd);
  }
}

void TCommunicationThread::RunCommand(TServerCmd *cmd) {
  if (cmd->GetAttempts() >= MaxExecutions) {
    delete cmd;
    return;
  }
  int result = -1;
  try {
    std::unique_ptr<TKelvaneBinding> binding(MakeBinding());
    result = cmd->Execute(*binding);
  } catch (const std::exception &error) {
    // A command that could not even run is kept like one that failed.
    ConsoleError("Server command failed: %s\n", error.what());
  }
  if (result == 0) {
    delete cmd;
    return;
  }
  TLocker guard(FailedLock);
  FailedCommands.push_back(cmd);
}

TKelvaneBinding *TCommunicationThread::MakeBinding() { return new TKelvaneBinding(); }

void TCommunicationThread::SetEngineInstance(TCommunicationThread *thread) {
  std::lock_guard<std::mutex> guard(EngineInstanceLock);
  EngineInstance = thread;
}

bool TCommunicationThread::PostToEngine(TServerCmd *cmd) {
  std::lock_guard<std::mutex> guard(EngineInstanceLock);
  if (EngineInstance == nullptr) {
    delete cmd;
    return false;
  }
  EngineInstance->PostCommand(cmd);
  return true;
}
