// The waiting room of the service: every connection waits here, on one
// thread with poll(), until it has sent one whole request; only then does a
// classification worker take it. A silent, idle or slow client costs a
// descriptor and a few bytes here, never a worker; before, eight idle
// connections made every good request wait and twenty stopped the service.
//
// Here, too: the TLS handshake (non-blocking), a short time-out for a whole
// request head and body, an idle time-out between keep-alive requests,
// a cap on connections per client address and in all (to make room, a
// connection that waits, idle or with part of a request, is closed: the
// oldest of the address that holds the most), answers to requests that are
// not POST (OPTIONS, HEAD, GET: one answer each; GET /status shows the
// service's state, for people and load balancers), and pipelined requests
// handed on one at a time, in order. One connection's pipelined requests are
// taken a few per turn, so the others are polled in between; requests are
// consumed from the buffer by an offset (no copy per request), and a
// connection closes after MaxRequestsPerConnection requests of any kind or
// MaxRefusedPerConnection refused ones. Workers give their connection back
// after each answer; all connections are closed here.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/ConnectionQueue.h"
#include "server/HttpFraming.h"

// What GET /status shows: whether the service is whole (200) or runs on
// part of itself (503: answering from the rules alone while its feedback
// store is out), and a few lines of text saying why.
struct TServiceStatus {
  bool Whole = true;
  std::string Text;
};

struct TRequestReaderSettings {
  size_t MaxConnections = 1024;                   // waiting here and being served
  size_t PerClientConnections = 64;               // of one client address
  std::chrono::milliseconds HeaderTimeout{5000};  // a whole request (and the TLS handshake)
  std::chrono::milliseconds IdleTimeout{10000};   // between keep-alive requests
  size_t MaxRequestBytes = 4u << 20;              // head and body of one request
  int MaxRequestsPerConnection = 100;             // of any kind, answered here or by a worker
  int MaxRefusedPerConnection = 4;                // answered 405 here
  int RequestsPerTurn = 16;                       // of one connection before the others are polled
  // Asked on the reader's thread: quick and never waiting. Unset: GET
  // /status is refused like any other GET.
  std::function<TServiceStatus()> Status;
};

class TRequestReader {
 public:
  TRequestReader(TRequestReaderSettings settings, TConnectionQueue &ready);
  ~TRequestReader();
  TRequestReader(const TRequestReader &) = delete;
  TRequestReader &operator=(const TRequestReader &) = delete;

  void Start();
  // Closes every connection still here; the workers' queue is closed first
  // by the owner.
  void Stop();
  // A connection just accepted (fresh) or given back by a worker; owned from
  // now on. Fresh connections over a cap are closed at once.
  void Add(TPendingConnection connection, bool fresh);

  // Connections open now (waiting and being served).
  size_t GetOpenConnections() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct TEntry {
    TPendingConnection Connection;
    bool Handshaking = false;
    bool WantWrite = false;  // the handshake waits to write
    bool Idle = true;        // no byte of the next request yet
    bool TryNow = false;     // bytes may be there without the socket being readable
    bool ReadyToQueue = false;
    std::string Buffer;
    size_t Consumed = 0;  // bytes of Buffer answered or handed on already
    size_t Scanned = 0;   // of the unfinished head after Consumed (see THttpFraming::Inspect)
    int Refused = 0;
    Clock::time_point Deadline;
    Clock::time_point Since;  // the current wait began (connected, idle, or a request begun)
  };

  void Loop();
  void TakeInbox();
  void Admit(TPendingConnection connection, bool fresh);
  // Closes a waiting connection for a newcomer of `client`; false when none
  // may go (the newcomer's address holds as many as any other).
  bool MakeRoom(const std::string &client);
  void Advance(TEntry &entry);
  bool Handshake(TEntry &entry);
  bool ReadAvailable(TEntry &entry);
  bool FrameRequests(TEntry &entry);
  // Answered here: false when the connection is to close.
  bool AnswerHere(TEntry &entry, const THttpFrame &frame);
  static void Compact(TEntry &entry);
  // The answer to a request that is not POST, given here.
  std::string AnswerWithoutWorker(const THttpFrame &frame) const;
  void TryQueue(TEntry &entry);
  bool Answer(TEntry &entry, const std::string &response);
  void Close(TPendingConnection &connection);

  const TRequestReaderSettings Settings;
  TConnectionQueue &Ready;
  std::list<TEntry> Entries;  // the reader thread's only
  mutable std::mutex Lock;    // Inbox, PerClient, Open
  std::vector<std::pair<TPendingConnection, bool>> Inbox;
  std::map<std::string, size_t> PerClient;
  size_t Open = 0;
  int WakeFd = -1;
  std::atomic<bool> Running{false};
  std::thread Thread;
};
