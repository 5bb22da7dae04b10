// The one thread that talks to the classification service. Other threads post
// server commands; it runs them one after another, each with a fresh binding,
// keeps those that failed until RequeueCommands puts them back, and drops a
// command after MaxExecutions failed executions.
#pragma once

#include <list>
#include <mutex>

#include "base/EventQueue.h"
#include "base/Thread.h"

class TKelvaneBinding;
class TServerCmd;

class TCommunicationThread : public TThread {
 public:
  static constexpr int MaxExecutions = 5;

  TCommunicationThread();
  // Stops and joins the thread, then deletes every command still queued or
  // failed: nothing outlives the engine.
  ~TCommunicationThread() override;

  // Takes ownership of cmd and queues it (first in, first out). Any thread.
  void PostCommand(TServerCmd *cmd);
  // Queues every failed command again, oldest failure first, behind the
  // commands already waiting.
  void RequeueCommands();

  size_t GetFailedCount();
  TEventQueue &GetCommandQueue() { return CommandQueue; }

  // The engine's communication thread, which the analysis manager and the
  // feedback operations post to. Set by the engine after creating it; a
  // thread being destroyed withdraws itself.
  static void SetEngineInstance(TCommunicationThread *thread);
  // Posts to the engine's thread. Without one (not started yet, or shut
  // down) the command is deleted and false returned.
  static bool PostToEngine(TServerCmd *cmd);

 protected:
  void Run() override;
  // One fresh binding per execution; tests may point it elsewhere.
  virtual TKelvaneBinding *MakeBinding();

 private:
  void RunCommand(TServerCmd *cmd);
  void DeleteQueuedCommands();

  TEventQueue CommandQueue;
  std::list<TServerCmd *> FailedCommands;  // in order of failure; owned
  std::mutex FailedLock;
};
