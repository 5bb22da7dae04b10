// What a feedback store does while it cannot write (its disk is full, its
// file went read-only or broke): the outage is logged once, every
// operation fails at once with TStoreUnavailable (so the service answers
// from its rules), and a thread of its own checks after FirstRetry, then at
// doubling intervals up to LongestRetry, whether the store can write again;
// when it can, that is logged and the store is used again. A long outage is
// logged again once a minute. The lines read as those of a PostgreSQL
// outage (TPostgresPool).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "server/FeedbackStore.h"

class TStoreOutage {
 public:
  // Whether the store works again; false with the reason when not.
  using TCheck = std::function<bool(std::string &problem)>;
  using TLog = std::function<void(const std::string &)>;

  // `log` empty: standard error.
  TStoreOutage(std::string description, TCheck check, TLog log,
               std::chrono::milliseconds firstRetry = std::chrono::milliseconds(250),
               std::chrono::milliseconds longestRetry = std::chrono::milliseconds(2000));
  ~TStoreOutage();
  TStoreOutage(const TStoreOutage &) = delete;
  TStoreOutage &operator=(const TStoreOutage &) = delete;

  // Throws TStoreUnavailable during an outage.
  void ThrowIfOut() const;
  // The store failed: an outage begins (when none is going on) and the
  // exception to throw is returned.
  TStoreUnavailable Lost(const std::string &problem);
  TStoreStatus GetStatus() const;

 private:
  void Watch();
  void Say(const std::string &line) const;

  const std::string Description;
  const TCheck Check;
  const TLog Log;
  const std::chrono::milliseconds FirstRetry;
  const std::chrono::milliseconds LongestRetry;
  mutable std::mutex Lock;
  std::condition_variable Changed;
  bool Available = true;
  bool Stopping = false;
  std::string Problem;
  int64_t Outages = 0;
  std::chrono::steady_clock::time_point LostAt;
  std::thread Watcher;
};
