/*
 * Tracks whether one store can be used and brings it back on a thread of its own. Lost marks the
 * store unavailable and logs once, after which ThrowIfOut fails each call at once. Watch sleeps
 * until an outage begins, then calls Check after a growing delay and marks the store available
 * when Check succeeds. Lock guards every shared field, and Changed wakes the watcher on a new
 * outage or on stop.
 */
#include "server/StoreOutage.h"

#include <cstdio>

namespace {

constexpr auto ReminderInterval = std::chrono::seconds(60);

std::string Seconds(std::chrono::steady_clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
  return text;
}

}  // namespace

// Watcher is the last member declared, so it starts only after every field it reads is set.
TStoreOutage::TStoreOutage(std::string description, TCheck check, TLog log, std::chrono::milliseconds firstRetry,
                           std::chrono::milliseconds longestRetry)
    : Description(std::move(description)),
      Check(std::move(check)),
      Log(std::move(log)),
      FirstRetry(firstRetry),
      LongestRetry(longestRetry),
      Watcher([this] { Watch(); }) {}

// Stopping is set under the lock so the watcher's wait predicates see it. The join must finish
// before the fields are destroyed.
TStoreOutage::~TStoreOutage() {
  {
    std::lock_guard<std::mutex> hold(Lock);
    Stopping = true;
  }
  Changed.notify_all();
  Watcher.join();
}

void TStoreOutage::ThrowIfOut() const {
  std::lock_guard<std::mutex> hold(Lock);
  if (!Available)
    throw TStoreUnavailable("The feedback database (" + Description + ") is unavailable: " + Problem);
}

TStoreUnavailable TStoreOutage::Lost(const std::string &problem) {
  bool begun = false;
  {
    std::lock_guard<std::mutex> hold(Lock);
    // Only the first failure of an outage records the problem, counts the outage and logs; later
    // failures only get the exception.
    if (Available) {
      Available = false;
      Problem = problem;
      ++Outages;
      LostAt = std::chrono::steady_clock::now();
      begun = true;
    }
  }
  if (begun) {
    Changed.notify_all();
    Say("feedback database unavailable (" + Description + "): " + problem +
        "; answering from the rules alone, learning paused, trying again");
  }
  return TStoreUnavailable("The feedback database (" + Description + ") is unavailable: " + problem);
}

TStoreStatus TStoreOutage::GetStatus() const {
  std::lock_guard<std::mutex> hold(Lock);
  return TStoreStatus{Description, Available, Problem, Outages};
}

void TStoreOutage::Watch() {
  std::unique_lock<std::mutex> hold(Lock);
  while (true) {
    Changed.wait(hold, [&] { return Stopping || !Available; });
    // With the defaults, the delays run 250, 500, 1000, 2000, 2000 ms.
    auto delay = FirstRetry;
    auto reported = LostAt;
    while (!Available) {
      if (Changed.wait_for(hold, delay, [&] { return Stopping; }))
        return;
      // The lock is released while Check and Say run, so ThrowIfOut, Lost and GetStatus never wait
      // on a slow check or log.
      hold.unlock();
      std::string problem;
      const bool works = Check(problem);
      hold.lock();
      const auto now = std::chrono::steady_clock::now();
      if (works) {
        Available = true;
        const std::string line = "feedback database available again (" + Description + ") after " +
                                 Seconds(now - LostAt) + "; learning resumed";
        hold.unlock();
        Say(line);
        hold.lock();
        break;
      }
      Problem = problem;
      delay = std::min(delay * 2, LongestRetry);
      // A reminder is logged at most once per 60 s of continued failure.
      if (now - reported >= ReminderInterval) {
        reported = now;
        const std::string line =
            "feedback database still unavailable (" + Description + ") after " + Seconds(now - LostAt) + ": " + problem;
        hold.unlock();
        Say(line);
        hold.lock();
      }
    }
    if (Stopping)
      return;
  }
}

void TStoreOutage::Say(const std::string &line) const {
  if (Log) {
    Log(line);
    return;
  }
  std::fprintf(stderr, "kelvane-classifyd: %s\n", line.c_str());
  std::fflush(stderr);
}
