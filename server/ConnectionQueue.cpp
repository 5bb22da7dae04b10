#include "server/ConnectionQueue.h"

bool TConnectionQueue::Put(TPendingConnection connection) {
  {
    std::lock_guard<std::mutex> hold(Lock_);
    if (Closed_ || Items_.size() >= Capacity_)
      return false;
    Items_.push_back(connection);
  }
  Ready_.notify_one();
  return true;
}

bool TConnectionQueue::Take(TPendingConnection &connection, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(Lock_);
  if (!Ready_.wait_for(hold, wait, [this] { return Closed_ || !Items_.empty(); }))
    return false;
  if (Items_.empty())
    return false;
  connection = Items_.front();
  Items_.pop_front();
  return true;
}

void TConnectionQueue::Close() {
  {
    std::lock_guard<std::mutex> hold(Lock_);
    Closed_ = true;
  }
  Ready_.notify_all();
}

std::deque<TPendingConnection> TConnectionQueue::Drain() {
  std::lock_guard<std::mutex> hold(Lock_);
  return std::exchange(Items_, {});
}
