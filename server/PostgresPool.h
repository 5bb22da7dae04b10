// The connections of one service to its PostgreSQL database, and what the
// service does when the database goes away.
//
// Each worker borrows one connection per store operation (at most
// Connections at once; more wait for one, bounded). When a connection
// breaks, the pool marks the database unavailable, logs it once, and every
// operation fails at once with TStoreUnavailable, without touching the
// network, so the service answers from its rules at full speed. A thread of
// its own tries to connect again, first after FirstRetry, then at doubling
// intervals up to LongestRetry (it sleeps on a condition in between); when
// it succeeds it runs the preparation (the schema) and logs that the
// database is back; a long outage is logged again once a minute.
// Connections made before the outage are thrown away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/FeedbackStore.h"
#include "server/PostgresConnection.h"

struct TPostgresSettings {
  std::string Connection;  // libpq connection string; empty: no PostgreSQL
  int Connections = 8;     // at most this many at once (one per worker thread is plenty)
  std::chrono::milliseconds FirstRetry{250};
  std::chrono::milliseconds LongestRetry{2000};
  std::chrono::milliseconds BorrowTimeout{10000};  // longest wait for a free connection
  // Where outage and recovery lines go; standard error when empty.
  std::function<void(const std::string &)> Log;
};

class TPostgresPool {
 public:
  using TPreparation = std::function<void(TPostgresConnection &)>;

  // Connects once and runs `prepare` on that connection (creating the
  // schema); throws std::runtime_error when that fails: a service whose
  // database is unreachable or misnamed at start does not start.
  TPostgresPool(TPostgresSettings settings, TPreparation prepare);
  ~TPostgresPool();
  TPostgresPool(const TPostgresPool &) = delete;
  TPostgresPool &operator=(const TPostgresPool &) = delete;

  // Runs `work` on a borrowed connection. Throws TStoreUnavailable during an
  // outage (and when the connection breaks under `work`), TPostgresError
  // when the server refused a statement.
  void Run(const std::function<void(TPostgresConnection &)> &work);

  TStoreStatus GetStatus() const;

 private:
  struct TSlot {
    std::unique_ptr<TPostgresConnection> Connection;
    uint64_t Generation = 0;  // connections of an older generation predate an outage
    bool Busy = false;
  };

  TSlot &Borrow(uint64_t &generation);
  void GiveBack(TSlot &slot);
  // A connection borrowed in `generation` broke.
  void Lost(const std::string &problem, uint64_t generation);
  void Reconnect();
  void Say(const std::string &line) const;

  const TPostgresSettings Settings;
  const TPreparation Prepare;
  const std::string Description;  // never the password
  mutable std::mutex Lock;
  std::condition_variable SlotFreed;
  std::condition_variable StateChanged;  // outage begun, or stopping
  std::vector<TSlot> Slots;
  uint64_t Generation = 0;
  bool Available = true;
  bool Stopping = false;
  std::string Problem;
  int64_t Outages = 0;
  std::chrono::steady_clock::time_point LostAt;
  std::thread Reconnector;
};
