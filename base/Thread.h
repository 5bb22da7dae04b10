// Base of every long-lived engine thread. A subclass provides Run(), whose
// loop tests IsTerminated(); Terminate() asks it to stop, Join() waits for it.
// Cancel() stops a thread that cannot be asked: cancellation only takes
// effect inside TCondition waits (and windows a subclass opens itself), so a
// cancelled thread never dies half-way through updating shared state.
#pragma once

#include <pthread.h>

#include <atomic>
#include <string>

class TThread {
 public:
  explicit TThread(std::string name = "");
  virtual ~TThread();
  TThread(const TThread &) = delete;
  TThread &operator=(const TThread &) = delete;

  // 0, or -1 after printing "Unable to create thread".
  int Start();
  void Terminate() { StopRequested.store(true); }
  bool IsTerminated() const { return StopRequested.load(); }
  // Deferred cancellation; does not wait and does not set the stop flag.
  void Cancel();
  // -1 at once unless the stop flag is set; otherwise waits for the thread.
  int Join();
  // After Cancel: waits up to seconds for the OS thread to end and reaps it.
  // True when it has ended (or was never running).
  bool WaitForExit(unsigned seconds);

  bool IsStarted() const { return Started.load(); }
  const std::string &GetName() const { return Name; }

 protected:
  virtual void Run() = 0;
  virtual void OnStart() {}
  virtual void OnStop() {}

 private:
  static void *ThreadBody(void *self);

  std::atomic<bool> StopRequested{false};
  std::atomic<bool> Started{false};
  std::atomic<bool> CancelRequested{false};
  std::atomic<bool> HandleValid{false};  // an OS thread exists that nobody has joined yet
  pthread_t Handle{};
  std::string Name;
};
