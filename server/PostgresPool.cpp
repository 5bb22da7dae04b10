/*
 * Lends a fixed set of connection slots to callers, one slot per store operation, and turns a
 * broken connection into one pool-wide outage. Run borrows a free slot under Lock, remakes its
 * connection if it is empty, broken or from an older Generation, runs the work without the lock,
 * and gives the slot back from a destructor even when the work throws. Lost marks the database
 * unavailable and bumps Generation once per outage. The Reconnector thread, woken through
 * StateChanged, then probes with a throwaway connection and Prepare at growing delays until one
 * succeeds. While Available is false, Borrow fails at once.
 */
#include "server/PostgresPool.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr auto ReminderInterval = std::chrono::seconds(60);

// Formats with one decimal, e.g. 1500 ms gives "1.5 s".
std::string Seconds(std::chrono::steady_clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
  return text;
}

}  // namespace

// Description and the connection below read the Settings member, not the moved-from parameter.
// Slots holds at least one slot even when Connections is zero or negative. Only the first slot is
// connected here; the others connect on their first borrow in Run.
TPostgresPool::TPostgresPool(TPostgresSettings settings, TPreparation prepare)
    : Settings(std::move(settings)),
      Prepare(std::move(prepare)),
      Description(TPostgresConnection::Describe(Settings.Connection)),
      Slots(static_cast<size_t>(std::max(1, Settings.Connections))) {
  try {
    auto first = std::make_unique<TPostgresConnection>(Settings.Connection);
    Prepare(*first);
    Slots.front().Connection = std::move(first);
  } catch (const std::exception &e) {
    throw std::runtime_error("Cannot open the feedback database (" + Description + "): " + e.what());
  }
  // Started only after the first connection and Prepare succeeded, so a failing constructor leaves
  // no thread to join.
  Reconnector = std::thread([this] { Reconnect(); });
}

TPostgresPool::~TPostgresPool() {
  {
    std::lock_guard<std::mutex> hold(Lock);
    // Set under Lock so the predicates of Reconnect and Borrow see it. Waiting borrowers then
    // throw TStoreUnavailable.
    Stopping = true;
  }
  StateChanged.notify_all();
  SlotFreed.notify_all();
  // Joined before the members the thread uses are destroyed.
  Reconnector.join();
}

void TPostgresPool::Run(const std::function<void(TPostgresConnection &)> &work) {
  uint64_t generation = 0;
  TSlot &slot = Borrow(generation);
  // The slot is this thread's until it is given back: its connection is
  // used without the pool's lock.
  struct TGiveBack {
    TPostgresPool &Pool;
    TSlot &Slot;
    ~TGiveBack() { Pool.GiveBack(Slot); }
  } giveBack{*this, slot};
  try {
    // A connection from an earlier generation predates an outage and is replaced. If making the
    // new one fails, its constructor throws a broken TPostgresError, which is handled below like
    // any lost connection.
    if (!slot.Connection || slot.Generation != generation || slot.Connection->Broken()) {
      slot.Connection.reset();
      slot.Connection = std::make_unique<TPostgresConnection>(Settings.Connection);
      slot.Generation = generation;
    }
    work(*slot.Connection);
  } catch (const TPostgresError &e) {
    // A refused statement keeps the connection; only a broken one is dropped.
    if (!e.Broken())
      throw;
    slot.Connection.reset();
    // Passes the generation of the borrow, so a late failure of a pre-outage connection starts no
    // second outage.
    Lost(e.what(), generation);
    throw TStoreUnavailable("The feedback database (" + Description + ") is unavailable: " + e.what());
  }
}

TPostgresPool::TSlot &TPostgresPool::Borrow(uint64_t &generation) {
  std::unique_lock<std::mutex> hold(Lock);
  const auto free = [&] {
    return std::find_if(Slots.begin(), Slots.end(), [](const TSlot &slot) { return !slot.Busy; });
  };
  // With all 8 slots busy for the whole BorrowTimeout, this returns false and the throw below
  // reports "all 8 connections stayed busy".
  SlotFreed.wait_for(hold, Settings.BorrowTimeout, [&] { return !Available || Stopping || free() != Slots.end(); });
  if (!Available || Stopping)
    throw TStoreUnavailable("The feedback database (" + Description + ") is unavailable: " + Problem);
  const auto slot = free();
  if (slot == Slots.end())
    throw TStoreUnavailable("The feedback database (" + Description + "): all " + std::to_string(Slots.size()) +
                            " connections stayed busy");
  slot->Busy = true;
  generation = Generation;
  return *slot;
}

void TPostgresPool::GiveBack(TSlot &slot) {
  {
    std::lock_guard<std::mutex> hold(Lock);
    slot.Busy = false;
  }
  // Notified after unlocking; one waiting borrower is enough for one slot.
  SlotFreed.notify_one();
}

void TPostgresPool::Lost(const std::string &problem, uint64_t generation) {
  {
    std::lock_guard<std::mutex> hold(Lock);
    // Reported by another worker first, or a connection of before an outage
    // already reported (and perhaps over) failing late.
    if (!Available || generation != Generation)
      return;
    Available = false;
    Problem = problem;
    ++Outages;
    // Makes every connection already in a slot stale, so Run remakes each one on its next borrow.
    ++Generation;
    LostAt = std::chrono::steady_clock::now();
  }
  StateChanged.notify_all();
  // Wakes waiting borrowers so they fail at once instead of waiting out BorrowTimeout.
  SlotFreed.notify_all();
  Say("feedback database unavailable (" + Description + "): " + problem +
      "; answering from the rules alone, learning paused, reconnecting");
}

void TPostgresPool::Reconnect() {
  std::unique_lock<std::mutex> hold(Lock);
  while (true) {
    StateChanged.wait(hold, [&] { return Stopping || !Available; });
    auto delay = Settings.FirstRetry;
    auto reported = LostAt;
    while (!Available) {
      // Returns true only on stopping; otherwise the full delay passed and another try follows.
      if (StateChanged.wait_for(hold, delay, [&] { return Stopping; }))
        return;
      // The probe runs without the lock so Borrow and GetStatus are not held up by the network.
      // The probe is then discarded.
      hold.unlock();
      std::string problem;
      try {
        TPostgresConnection probe(Settings.Connection);
        Prepare(probe);
      } catch (const std::exception &e) {
        problem = e.what();
      }
      hold.lock();
      if (!problem.empty()) {
        Problem = problem;
        // With the defaults the waits are 250, 500, 1000, 2000, 2000 ms and so on.
        delay = std::min(delay * 2, Settings.LongestRetry);
        // A long outage is reported again now and then, not at every try.
        const auto now = std::chrono::steady_clock::now();
        // reported starts at LostAt, so the first reminder comes about a minute after the loss.
        if (now - reported >= ReminderInterval) {
          reported = now;
          hold.unlock();
          // Logged without the lock, so a slow Log callback does not hold up the pool.
          Say("feedback database still unavailable (" + Description + ") after " + Seconds(now - LostAt) + ": " +
              problem);
          hold.lock();
        }
        continue;
      }
      // Ends the inner loop; the outer wait then sleeps until the next outage or stop.
      Available = true;
      const auto outage = std::chrono::steady_clock::now() - LostAt;
      hold.unlock();
      Say("feedback database available again (" + Description + ") after " + Seconds(outage) + "; learning resumed");
      hold.lock();
    }
    if (Stopping)
      return;
  }
}

TStoreStatus TPostgresPool::GetStatus() const {
  std::lock_guard<std::mutex> hold(Lock);
  return TStoreStatus{Description, Available, Problem, Outages};
}

void TPostgresPool::Say(const std::string &line) const {
  if (Settings.Log) {
    Settings.Log(line);
    return;
  }
  // Flushed so each line shows at once.
  std::fprintf(stderr, "kelvane-classifyd: %s\n", line.c_str());
  std::fflush(stderr);
}
