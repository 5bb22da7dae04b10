// One of the identical scanning threads ("ScanThread"). Each takes scan
// requests off the shared request queue, runs them one at a time and posts
// every result to the result queue the request names.
//
// A running probe may be killed (Cancel) by the scheduler when its subnet's
// schedule closes. Cancellation only acts inside condition waits and the
// windows the probes open around blocking calls; unwinding releases what the
// probe held (packet queue registration, socket, child process, locks) but
// never deletes the interrupted request: the killer takes it back with
// TakeInterruptedRequest once the thread has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/Thread.h"
#include "net/IPAddress.h"
#include "scan/ScanRequest.h"

class TScanContext;

class TScanThread : public TThread {
 public:
  // context: what the probes reach of the engine; not owned. Without one,
  // probes send and hear nothing.
  explicit TScanThread(TScanRequestQueue *queue, const TScanContext *context = nullptr);
  // Deletes a request still left behind by a cancellation nobody took back.
  ~TScanThread() override;

  // A copy of the status text: "Idle" or the running request's description.
  std::string GetStatus();
  // The request being run, or null. The pointer may be deleted by this thread
  // as soon as the request ends: use it only to compare, or after the thread
  // has been cancelled and has ended.
  TScanRequest *GetCurrentRequest() const { return CurrentRequest.load(); }
  // Type and target of the running request, copied under the status lock so
  // they stay consistent while the thread finishes it; false when idle.
  bool GetCurrentRequestInfo(int32_t &type, TIPAddress &target);
  // After Cancel and WaitForExit: the request that was running when the
  // cancellation acted, or null.
  std::unique_ptr<TScanRequest> TakeInterruptedRequest();

  TScanRequestQueue *GetInputQueue() const { return InputQueue; }
  const TScanContext &GetContext() const;
  const TScanContext *GetContextPointer() const { return Context; }

 protected:
  void Run() override;

 private:
  void RunRequest(std::unique_ptr<TScanRequest> request);
  void SetStatus(const std::string &status);
  void SetCurrentRequest(TScanRequest *request);

  TScanRequestQueue *InputQueue;
  const TScanContext *Context;
  std::mutex StatusLock;
  std::string Status = "Idle";
  // Owned: a cancellation unwinds past the code that would free it, so the
  // request stays here for whoever killed the thread (TakeInterruptedRequest).
  std::atomic<TScanRequest *> CurrentRequest{nullptr};
};
