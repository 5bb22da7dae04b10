// The one thread of an engine that talks to the classification service.
// Other threads post server commands; it runs them one after another, each
// with a fresh binding, keeps those that failed until RequeueCommands puts
// them back, and drops a command after MaxExecutions failed executions (an
// execution that could not start counts as one).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "base/MessageQueue.h"
#include "base/Thread.h"
#include "classify/ServerCmd.h"

class TAgentConfig;
class TClassificationPacer;
class TKelvaneBinding;

class TCommunicationThread : public TThread {
 public:
  static constexpr int MaxExecutions = 5;

  using TCommandQueue = TMessageQueue<std::unique_ptr<TServerCmd>>;

  // config: where the service is and how to reach it (the engine's; must
  // outlive the thread). Null only for tests that make their own bindings.
  explicit TCommunicationThread(const TAgentConfig *config);
  // Stops and joins the thread; commands still queued or failed go with it.
  ~TCommunicationThread() override;

  // Queues cmd (first in, first out). Any thread; null is ignored.
  void PostCommand(std::unique_ptr<TServerCmd> cmd);
  // Queues every failed command again, oldest failure first, behind the
  // commands already waiting.
  void RequeueCommands();

  size_t GetFailedCount();
  // Devices to classify come through pacer (not owned; set before Start):
  // the thread turns those whose turn has come into classification commands.
  void SetPacer(TClassificationPacer *pacer) { Pacer = pacer; }
  // Every command posted has been run (failed ones may wait for a requeue)
  // and no device waits in the pacer.
  bool IsIdle() const;
  // Commands that ran to an answer since the thread was made.
  uint64_t GetSucceededCount() const { return Succeeded.load(); }
  TCommandQueue &GetCommandQueue() { return CommandQueue; }

 protected:
  void Run() override;
  // One fresh binding per execution; tests may point it elsewhere.
  virtual TKelvaneBinding *MakeBinding();

 private:
  void RunCommand(std::unique_ptr<TServerCmd> cmd);

  void ReleasePaced();

  const TAgentConfig *Config;
  TClassificationPacer *Pacer = nullptr;
  std::atomic<uint64_t> Posted{0};    // commands put on the queue through PostCommand
  std::atomic<uint64_t> Finished{0};  // runs of them ended, whatever the outcome
  std::atomic<uint64_t> Succeeded{0};
  TCommandQueue CommandQueue;
  std::list<std::unique_ptr<TServerCmd>> FailedCommands;  // in order of failure
  std::mutex FailedLock;
};
