// An outside program run without a shell, its standard output read through a
// pipe. The object owns the process: when it goes (also when a kill unwinds
// the probe that started it) a child still running is killed with its whole
// process group and reaped, and the pipe is closed, so nothing is left open
// or unreaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess();
  TChildProcess(const TChildProcess &) = delete;
  TChildProcess &operator=(const TChildProcess &) = delete;

  // Starts arguments[0] with the arguments as given (no shell; searched on
  // the PATH when it has no slash) in a session of its own, so it does not
  // share the console's signals. Standard input is /dev/null, standard error
  // is the engine's; no other descriptor of the engine is inherited. False
  // when it could not be started.
  bool Start(const std::vector<std::string> &arguments);

  enum class TReadStatus { Data, End, Timeout, Error };
  // Appends what the child wrote, waiting up to timeoutMs for it; the wait is
  // a cancellation window.
  TReadStatus Read(std::string &output, int timeoutMs);
  // Waits for the child to end (a cancellation window) and returns its wait
  // status, or -1.
  int Wait();
  // Ends the child at once (SIGKILL to its process group) and reaps it.
  void Kill();

  pid_t GetPid() const { return Pid; }

 private:
  void ClosePipe();

  pid_t Pid = -1;  // -1 once reaped or when never started
  int OutputPipe = -1;
};
