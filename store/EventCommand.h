// Runs the user's event command for each event: the configured words as the
// argument vector (no shell, so nothing in an event's text is ever read as
// shell syntax), then the event's kind and its JSON line. The engine never
// waits for it: at most MaxRunning copies run at once (an event beyond that
// is not passed on and is counted), each is killed after TimeoutSeconds
// (with what it started), and ended ones are reaped by Reap, which the
// inventory calls every pass.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

class TEventCommand {
 public:
  static constexpr size_t MaxRunning = 4;
  static constexpr time_t TimeoutSeconds = 10;

  explicit TEventCommand(std::vector<std::string> words) : Words(std::move(words)) {}
  // Kills and reaps the copies still running.
  ~TEventCommand();
  TEventCommand(const TEventCommand &) = delete;
  TEventCommand &operator=(const TEventCommand &) = delete;

  // False when the command could not be started or too many run.
  bool Run(const std::string &kind, const std::string &json, time_t now);
  // Reaps ended copies and kills those running past the time-out.
  void Reap(time_t now);
  size_t GetRunning() const { return Running.size(); }
  size_t GetDropped() const { return Dropped; }

 private:
  struct TChild {
    pid_t Pid;
    time_t Started;
  };
  std::vector<std::string> Words;
  std::vector<TChild> Running;
  size_t Dropped = 0;
};
