// Accepted connections waiting for a worker: a bounded queue of gSOAP
// contexts. A full queue refuses (the acceptor closes the connection), so a
// flood cannot pile up unbounded work; every wait is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

struct soap;

// A connection on its way between the request reader and a worker.
struct TPendingConnection {
  struct soap *Context = nullptr;  // owned: a copy of the listener's context
  bool Tls = false;
  std::string Client;    // the peer's address, for the per-client cap
  std::string Request;   // one whole request, read before a worker takes it
  std::string Leftover;  // bytes after it (pipelined requests) from LeftoverStart on
  size_t LeftoverStart = 0;
  int Served = 0;      // requests answered on this connection
  bool Close = false;  // set by the worker: the connection is done
};

class TConnectionQueue {
 public:
  explicit TConnectionQueue(size_t capacity) : Capacity(capacity) {}

  // false when the queue is full or closed.
  bool Put(TPendingConnection connection);
  // Waits at most `wait` for a connection; false on time-out or when closed and empty.
  bool Take(TPendingConnection &connection, std::chrono::milliseconds wait);
  // Wakes every waiter; Put refuses from now on.
  void Close();
  // Removes what is left (for the owner to free).
  std::deque<TPendingConnection> Drain();

 private:
  const size_t Capacity;
  std::mutex Lock;
  std::condition_variable Ready;
  std::deque<TPendingConnection> Items;
  bool Closed = false;
};
