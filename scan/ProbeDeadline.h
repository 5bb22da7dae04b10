// The overall time one probe may take. Every wait of the probe is cut to
// what is left of it, so a peer that answers one byte at a time, or sends
// empty datagrams now and then, cannot hold the probe (and the scanning
// thread that runs it) past it.
#pragma once

#include <chrono>

class TProbeDeadline {
 public:
  // Ends limitMs from now.
  explicit TProbeDeadline(int limitMs);

  bool IsOver() const;
  // The wait to use for one step: waitMs, or what is left when that is
  // less (0 once over).
  int WaitMs(int waitMs) const;

 private:
  std::chrono::steady_clock::time_point End;
};
