/*
 * Bounded producer/consumer queue: Put and Take share Items under Lock, with Ready waking workers.
 * After Close, Put refuses but Take still hands out queued items.
 */
#include "server/ConnectionQueue.h"

bool TConnectionQueue::Put(TPendingConnection connection) {
  {
    std::lock_guard<std::mutex> hold(Lock);
    if (Closed || Items.size() >= Capacity)
      return false;
    Items.push_back(connection);
  }
  // Notifying after releasing the lock keeps the woken worker from blocking on it again.
  Ready.notify_one();
  return true;
}

bool TConnectionQueue::Take(TPendingConnection &connection, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(Lock);
  if (!Ready.wait_for(hold, wait, [this] { return Closed || !Items.empty(); }))
    return false;
  // Closed and empty: the wait ended because of Close, so there is nothing to take.
  if (Items.empty())
    return false;
  connection = Items.front();
  Items.pop_front();
  return true;
}

void TConnectionQueue::Close() {
  {
    std::lock_guard<std::mutex> hold(Lock);
    Closed = true;
  }
  Ready.notify_all();
}

std::deque<TPendingConnection> TConnectionQueue::Drain() {
  std::lock_guard<std::mutex> hold(Lock);
  return std::exchange(Items, {});
}
