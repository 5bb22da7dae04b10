/*
 * Holds each client connection on one reader thread until a whole request has arrived, then hands
 * it to the worker queue. Add, called from other threads, puts connections into Inbox under Lock
 * and wakes the thread through an eventfd. Loop admits them, expires deadlines and polls every
 * waiting socket; for each ready one, Advance runs the TLS handshake, ReadAvailable and
 * FrameRequests, which answers non-POST requests itself and marks a POST ReadyToQueue for
 * TryQueue. A worker gives the connection back through Add, with its unread bytes in Leftover.
 * PerClient and Open count every connection, waiting or being served, until Close.
 */
#include "server/RequestReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "server/HttpFraming.h"
#include "soapH.h"

namespace {

// Bytes asked for per recv or SSL_read; the block lives on the reader thread's stack.
constexpr size_t ReadBlock = 64 * 1024;
constexpr auto LongestPoll = std::chrono::milliseconds(500);  // how soon Stop is noticed
constexpr auto QueueRetry = std::chrono::milliseconds(20);    // workers busy: look again soon

void SetNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// The 405 and 204 leave the connection open; the 400, 415 and 413 say Connection: close, as the
// connection is closed right after them.
const char *const NotAllowed = "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST, OPTIONS\r\nContent-Length: 0\r\n\r\n";
const char *const Options = "HTTP/1.1 204 No Content\r\nAllow: POST, OPTIONS\r\n\r\n";
const char *const BadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// Compressed requests are refused (see THttpFraming).
const char *const Unsupported = "HTTP/1.1 415 Unsupported Media Type\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char *const TooLarge = "HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

TRequestReader::TRequestReader(TRequestReaderSettings settings, TConnectionQueue &ready)
    : Settings(settings), Ready(ready) {}

// Stopping here joins the thread before the members it uses are destroyed.
TRequestReader::~TRequestReader() { Stop(); }

void TRequestReader::Start() {
  // Non-blocking, so that draining the counter in Loop never waits; each write from Add or Stop
  // makes poll return.
  WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  Running = true;
  Thread = std::thread([this] { Loop(); });
}

// A second call finds the thread not joinable and WakeFd at -1, so it only closes what is left.
void TRequestReader::Stop() {
  Running = false;
  if (Thread.joinable()) {
    const uint64_t one = 1;
    // Wakes the poll at once instead of after up to LongestPoll.
    [[maybe_unused]] const ssize_t written = write(WakeFd, &one, sizeof one);
    Thread.join();
  }
  // Runs only after the thread has ended, so Entries has one user; Admit closes every inbox
  // connection because Running is now false.
  TakeInbox();
  for (auto &entry : Entries)
    Close(entry.Connection);
  Entries.clear();
  if (WakeFd >= 0)
    close(WakeFd);
  WakeFd = -1;
}

size_t TRequestReader::GetOpenConnections() const {
  // Open is changed by Add on other threads and by Close on the reader thread, hence the lock.
  std::lock_guard<std::mutex> hold(Lock);
  return Open;
}

void TRequestReader::Add(TPendingConnection connection, bool fresh) {
  {
    std::lock_guard<std::mutex> hold(Lock);
    if (fresh) {
      // operator[] inserts a zero count for an unseen address; a refused first connection erases
      // it again, so the map holds only addresses with open connections.
      size_t &mine = PerClient[connection.Client];
      // A fresh connection is counted from here on, before the reader admits it; connections given
      // back by a worker were counted when first added.
      if (!Running || mine >= Settings.PerClientConnections) {
        if (mine == 0)
          PerClient.erase(connection.Client);
        soap_force_closesock(connection.Context);
        soap_free(connection.Context);
        return;
      }
      ++mine;
      ++Open;
    }
    Inbox.emplace_back(std::move(connection), fresh);
  }
  const uint64_t one = 1;
  // Wakes Loop so the connection is admitted without waiting out the poll.
  [[maybe_unused]] const ssize_t written = write(WakeFd, &one, sizeof one);
}

void TRequestReader::Close(TPendingConnection &connection) {
  // A connection already closed or handed to a worker has no context, so a second Close changes no
  // count.
  if (!connection.Context)
    return;
  soap_force_closesock(connection.Context);  // also ends the TLS session
  soap_destroy(connection.Context);
  soap_end(connection.Context);
  soap_free(connection.Context);
  connection.Context = nullptr;
  // The lock is taken only for the counters; the context is freed without it.
  std::lock_guard<std::mutex> hold(Lock);
  if (--PerClient[connection.Client] == 0)
    PerClient.erase(connection.Client);
  --Open;
}

void TRequestReader::TakeInbox() {
  std::vector<std::pair<TPendingConnection, bool>> arrived;
  {
    std::lock_guard<std::mutex> hold(Lock);
    // Swapping keeps the lock short; Admit may call Close, which takes the same lock.
    arrived.swap(Inbox);
  }
  for (auto &[connection, fresh] : arrived)
    Admit(std::move(connection), fresh);
}

bool TRequestReader::MakeRoom(const std::string &client) {
  // Every connection that waits here (idle, in its handshake, or with part
  // of a request) may go; the oldest of the address that holds the most
  // goes first, so a flood of half-sent heads from many addresses costs the
  // flooders their own connections, not a newcomer's.
  std::lock_guard<std::mutex> hold(Lock);
  const auto countOf = [&](const std::string &address) {
    const auto found = PerClient.find(address);
    return found == PerClient.end() ? size_t{0} : found->second;
  };
  auto victim = Entries.end();
  size_t victimCount = 0;
  // Entries waiting for a worker or already closed cannot be chosen; among the rest the highest
  // PerClient count wins, ties going to the earliest Since. Example: address A holds 6 and B holds
  // 3, so A's oldest waiting connection goes.
  for (auto it = Entries.begin(); it != Entries.end(); ++it) {
    if (it->ReadyToQueue || !it->Connection.Context)
      continue;
    const size_t count = countOf(it->Connection.Client);
    if (victim == Entries.end() || count > victimCount || (count == victimCount && it->Since < victim->Since)) {
      victim = it;
      victimCount = count;
    }
  }
  // The newcomer's own count includes itself. If the victim's address holds no more than the
  // newcomer's (say 3 against 3), nothing is closed and the newcomer is refused.
  if (victim == Entries.end() || victimCount <= countOf(client))
    return false;
  // Close is written out here because Close takes Lock, which this method already holds. The entry
  // can be erased at once: MakeRoom runs from Admit, before Loop iterates over Entries.
  TPendingConnection &connection = victim->Connection;
  soap_force_closesock(connection.Context);
  soap_destroy(connection.Context);
  soap_end(connection.Context);
  soap_free(connection.Context);
  connection.Context = nullptr;
  if (--PerClient[connection.Client] == 0)
    PerClient.erase(connection.Client);
  --Open;
  Entries.erase(victim);
  return true;
}

void TRequestReader::Admit(TPendingConnection connection, bool fresh) {
  if (connection.Close || !Running) {
    Close(connection);
    return;
  }
  // Open already counts the newcomer, so with MaxConnections 1024 a 1025th connection makes
  // MakeRoom close another or is itself closed. Connections given back by workers are never
  // refused here.
  if (fresh && GetOpenConnections() > Settings.MaxConnections && !MakeRoom(connection.Client)) {
    Close(connection);
    return;
  }
  TEntry entry;
  // A connection given back by a worker brings its unanswered pipelined bytes; Consumed resumes at
  // LeftoverStart, clamped to the buffer's size.
  entry.Buffer = std::move(connection.Leftover);
  entry.Consumed = std::min(connection.LeftoverStart, entry.Buffer.size());
  entry.Connection = std::move(connection);
  entry.Connection.Request.clear();
  entry.Connection.Leftover.clear();
  entry.Connection.LeftoverStart = 0;
  struct soap *soap = entry.Connection.Context;
  // The reader works with non-blocking sockets; TryQueue makes the socket blocking again before a
  // worker gets it.
  SetNonBlocking(soap->socket, true);
  if (fresh && entry.Connection.Tls) {
    // Only fresh TLS connections start a handshake; one given back by a worker keeps its session
    // in soap->ssl.
    soap->ssl = SSL_new(soap->ctx);
    if (!soap->ssl || SSL_set_fd(soap->ssl, soap->socket) != 1) {
      Close(entry.Connection);
      return;
    }
    entry.Handshaking = true;
    entry.TryNow = true;
  }
  // Nothing unanswered means idle. A fresh connection or one with pending bytes gets
  // HeaderTimeout, one given back with nothing left gets IdleTimeout. TryNow also makes Loop run
  // Advance on leftover bytes, which may already hold a whole request.
  entry.Idle = entry.Consumed == entry.Buffer.size();
  entry.TryNow = true;  // a TLS session may hold decrypted bytes already
  entry.Since = Clock::now();
  entry.Deadline = entry.Since + (fresh || !entry.Idle ? Settings.HeaderTimeout : Settings.IdleTimeout);
  Entries.push_back(std::move(entry));
}

bool TRequestReader::Handshake(TEntry &entry) {
  struct soap *soap = entry.Connection.Context;
  // Called again on each readiness until SSL_accept returns 1; the HeaderTimeout deadline set in
  // Admit still bounds the whole handshake.
  const int rc = SSL_accept(soap->ssl);
  if (rc == 1) {
    entry.Handshaking = false;
    entry.WantWrite = false;
    // From here on the context's input and output modes mark the connection as TLS.
    soap->imode |= SOAP_ENC_SSL;
    soap->omode |= SOAP_ENC_SSL;
    return true;
  }
  const int error = SSL_get_error(soap->ssl, rc);
  // WantWrite makes Loop poll this socket for POLLOUT; any error other than WANT_READ or
  // WANT_WRITE closes the connection.
  entry.WantWrite = error == SSL_ERROR_WANT_WRITE;
  return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

bool TRequestReader::ReadAvailable(TEntry &entry) {
  struct soap *soap = entry.Connection.Context;
  char block[ReadBlock];
  // Bounded: at most one request's worth (plus a block) is kept.
  while (entry.Buffer.size() - entry.Consumed <= Settings.MaxRequestBytes + THttpFraming::MaxHeadBytes) {
    // Compacting before each read keeps answered bytes from piling up. Once more than
    // MaxRequestBytes plus MaxHeadBytes are unanswered, reading stops and FrameRequests answers
    // 413.
    Compact(entry);
    ssize_t got = 0;
    if (soap->ssl) {
      const int rc = SSL_read(soap->ssl, block, sizeof block);
      // A TLS close or failure gives rc <= 0 with another error code and closes the connection;
      // WANT_READ or WANT_WRITE only means no more data for now.
      if (rc <= 0) {
        const int error = SSL_get_error(soap->ssl, rc);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
      }
      got = rc;
    } else {
      got = recv(soap->socket, block, sizeof block, 0);
      // EAGAIN means the socket is drained and the connection stays.
      if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (got == 0)
        return false;  // the peer closed
    }
    // The first byte after idleness starts the shorter HeaderTimeout for the new request.
    if (entry.Idle) {
      entry.Idle = false;
      entry.Since = Clock::now();
      entry.Deadline = entry.Since + Settings.HeaderTimeout;
    }
    entry.Buffer.append(block, static_cast<size_t>(got));
  }
  return true;
}

bool TRequestReader::Answer(TEntry &entry, const std::string &response) {
  // A few bytes into an empty socket buffer: written at once or not at all.
  struct soap *soap = entry.Connection.Context;
  if (soap->ssl)
    return SSL_write(soap->ssl, response.data(), static_cast<int>(response.size())) ==
           static_cast<int>(response.size());
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
  return send(soap->socket, response.data(), response.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(response.size());
}

std::string TRequestReader::AnswerWithoutWorker(const THttpFrame &frame) const {
  // OPTIONS gets 204; GET /status gets the Status callback's text with 200 or 503; any other
  // method or target, or /status with no callback, gets 405.
  if (frame.Method == "OPTIONS")
    return Options;
  if (frame.Method != "GET" || frame.Target != "/status" || !Settings.Status)
    return NotAllowed;
  const TServiceStatus status = Settings.Status();
  return std::string(status.Whole ? "HTTP/1.1 200 OK" : "HTTP/1.1 503 Service Unavailable") +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
         std::to_string(status.Text.size()) + "\r\n\r\n" + status.Text;
}

// Example: a 100-byte Buffer with Consumed 60 is cut to 40 bytes; with Consumed 40 it is left
// alone.
void TRequestReader::Compact(TEntry &entry) {
  // Answered bytes leave the buffer only once they are half of it: each
  // byte is moved a bounded number of times, however many requests a
  // buffer holds.
  if (entry.Consumed == entry.Buffer.size()) {
    entry.Buffer.clear();
    entry.Consumed = 0;
  } else if (entry.Consumed > entry.Buffer.size() / 2) {
    entry.Buffer.erase(0, entry.Consumed);
    entry.Consumed = 0;
  }
}

bool TRequestReader::AnswerHere(TEntry &entry, const THttpFrame &frame) {
  // Only answers other than to OPTIONS or GET /status count as refused.
  const bool refused = frame.Method != "OPTIONS" && !(frame.Method == "GET" && frame.Target == "/status");
  // A failed write or a request that asked to close ends the connection. Served lives in the
  // connection, so requests answered by workers count too: with MaxRequestsPerConnection 100, the
  // hundredth answer closes it.
  if (!Answer(entry, AnswerWithoutWorker(frame)) || frame.Close)
    return false;
  // A connection that only sends what is refused, or more requests than
  // any client needs on one connection, is closed.
  return !(refused && ++entry.Refused >= Settings.MaxRefusedPerConnection) &&
         ++entry.Connection.Served < Settings.MaxRequestsPerConnection;
}

bool TRequestReader::FrameRequests(TEntry &entry) {
  for (int turn = 0; entry.Consumed < entry.Buffer.size(); ++turn) {
    if (turn == Settings.RequestsPerTurn) {
      // The others' turn; this connection's next requests after the poll.
      entry.TryNow = true;
      return true;
    }
    const std::string_view pending = std::string_view(entry.Buffer).substr(entry.Consumed);
    // Scanned lets Inspect resume where its last look at an unfinished head stopped, instead of
    // rescanning it after every read.
    const THttpFrame frame = THttpFraming::Inspect(pending, &entry.Scanned);
    if (frame.Status == THttpFrame::TStatus::Bad) {
      // After a Bad frame nothing more of the buffer is read; the connection closes after the 400
      // or 415.
      Answer(entry, frame.Refusal == 415 ? Unsupported : BadRequest);
      return false;
    }
    if (frame.Status == THttpFrame::TStatus::Incomplete) {
      // More than one request's worth still incomplete gets 413 and the connection closes;
      // otherwise the entry waits for more bytes.
      if (pending.size() > Settings.MaxRequestBytes + THttpFraming::MaxHeadBytes) {
        Answer(entry, TooLarge);
        return false;
      }
      return true;
    }
    // Scanned restarts at 0 for the next request's head.
    entry.Consumed += frame.Length;
    entry.Scanned = 0;
    if (frame.Method != "POST") {
      // Answered here, once; the connection goes on.
      if (!AnswerHere(entry, frame))
        return false;
      continue;
    }
    // The whole buffer goes with the connection as Leftover, with LeftoverStart just past this
    // request, so pipelined requests come back to Admit in order when the worker returns the
    // connection.
    entry.Connection.Request = THttpFraming::ForSoap(pending.substr(0, frame.Length), frame);
    entry.Connection.Leftover = std::move(entry.Buffer);
    entry.Connection.LeftoverStart = entry.Consumed;
    entry.Buffer.clear();
    entry.Consumed = 0;
    entry.ReadyToQueue = true;
    return true;
  }
  // Everything received was answered: idle until the next request (a new
  // connection that sent nothing yet keeps its shorter first deadline).
  entry.Buffer.clear();
  entry.Consumed = 0;
  if (!entry.Idle) {
    entry.Idle = true;
    entry.Since = Clock::now();
    entry.Deadline = entry.Since + Settings.IdleTimeout;
  }
  return true;
}

void TRequestReader::Advance(TEntry &entry) {
  // Cleared first; FrameRequests sets it again when it stops at RequestsPerTurn.
  entry.TryNow = false;
  bool alive = true;
  if (entry.Handshaking)
    alive = Handshake(entry);
  // A handshake finished in this call goes straight on to reading in the same call.
  if (alive && !entry.Handshaking)
    alive = ReadAvailable(entry) && FrameRequests(entry);
  if (!alive) {
    Close(entry.Connection);
    return;
  }
  if (entry.ReadyToQueue)
    TryQueue(entry);
}

void TRequestReader::TryQueue(TEntry &entry) {
  // The worker's gSOAP context expects a blocking socket with its time-outs.
  SetNonBlocking(entry.Connection.Context->socket, false);
  // On success the queue holds the connection and the context pointer here is dropped; Loop then
  // erases the entry without Close, so Open still counts it while a worker serves it.
  if (Ready.Put(entry.Connection)) {
    entry.Connection.Context = nullptr;  // the worker's now
    return;
  }
  // The entry stays ReadyToQueue; Loop retries it every QueueRetry.
  SetNonBlocking(entry.Connection.Context->socket, true);  // every worker busy: later
}

void TRequestReader::Loop() {
  std::vector<pollfd> polled;
  std::vector<TEntry *> owners;
  while (Running) {
    TakeInbox();
    // Connections past their time and those handed on leave the list.
    const auto now = Clock::now();
    Clock::time_point wake = now + LongestPoll;
    bool retry = false;
    bool pending = false;
    for (auto it = Entries.begin(); it != Entries.end();) {
      // Entries waiting for a worker are never expired: their request is whole.
      if (it->Connection.Context && !it->ReadyToQueue && now >= it->Deadline)
        Close(it->Connection);
      if (!it->Connection.Context) {
        it = Entries.erase(it);
        continue;
      }
      retry |= it->ReadyToQueue;
      pending |= it->TryNow;
      wake = std::min(wake, it->Deadline);
      ++it;
    }
    // Slot 0 is the eventfd; owners holds nullptr there and an entry pointer for each other slot,
    // which stays valid because Entries is a std::list and nothing is erased until the next turn.
    polled.assign(1, pollfd{WakeFd, POLLIN, 0});
    owners.assign(1, nullptr);
    for (auto &entry : Entries) {
      if (entry.ReadyToQueue)
        continue;
      polled.push_back(
          pollfd{entry.Connection.Context->socket, static_cast<short>(entry.WantWrite ? POLLOUT : POLLIN), 0});
      owners.push_back(&entry);
    }
    // Example: a deadline 120 ms away gives a 120 ms poll, cut to 20 if an entry waits for a
    // worker and to 0 if some entry has TryNow set; a deadline already past gives a negative wait,
    // clamped to 0 below.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now);
    if (retry)
      wait = std::min<std::chrono::milliseconds>(wait, QueueRetry);
    if (pending)
      wait = std::chrono::milliseconds(0);  // requests already read wait for their turn
    const int ready = poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(wait.count(), 0)));
    // Any poll failure other than an interrupt ends the loop.
    if (ready < 0 && errno != EINTR)
      break;
    if (polled[0].revents) {
      // Reading the eventfd resets its counter, so several wake-ups are drained at once.
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = read(WakeFd, &count, sizeof count);
    }
    // Advance runs on ready sockets and on TryNow entries even without readiness; the Context
    // check skips entries already closed or handed on.
    for (size_t i = 1; i < polled.size(); ++i)
      if ((polled[i].revents || owners[i]->TryNow) && owners[i]->Connection.Context)
        Advance(*owners[i]);
    // Entries that became ready in Advance were already offered once; this pass retries those that
    // were waiting.
    for (auto &entry : Entries)
      if (entry.ReadyToQueue && entry.Connection.Context)
        TryQueue(entry);
  }
}
