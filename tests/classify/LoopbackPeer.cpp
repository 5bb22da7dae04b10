/*
 * Runs a one-shot TCP peer on a loopback port that the kernel picks. The constructor binds and
 * listens, opens a release pipe and starts Serve on its own thread. Serve waits for either a
 * connection or a byte on the pipe. After accepting, it reads the request through ReadRequest,
 * stores it under Lock_ and wakes Request callers through Done_. It then sends Reply_, or in
 * Silent mode holds the socket open. The destructor writes to the pipe before joining, so a
 * waiting Serve returns at once.
 */
#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int AcceptWaitMs = 20000;
constexpr int ReadWaitMs = 5000;
constexpr int SilentHoldMs = 60000;  // a silent peer lets go by itself after this

bool WaitReadable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  // True only when data became readable in time; a timeout (0) and a poll error (-1) both count as
  // not readable.
  return poll(&p, 1, milliseconds) == 1;
}

size_t ContentLength(const std::string &head) {
  // Only these two spellings are matched, and the name must follow a CRLF; a head with neither
  // gives a body length of 0.
  for (const char *name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
    size_t at = head.find(name);
    if (at != std::string::npos)
      return std::stoul(head.substr(at + strlen(name)));
  }
  return 0;
}

}  // namespace

TLoopbackPeer::TLoopbackPeer(std::string reply, TMode mode) : Reply_(std::move(reply)), Mode_(mode) {
  Listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0 so the kernel picks a free port, which getsockname then reads back into
  // address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (Listener_ < 0 || bind(Listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(Listener_, 4) != 0 || getsockname(Listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
      pipe(ReleasePipe_) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  Port_ = ntohs(address.sin_port);
  Thread_ = std::thread([this] { Serve(); });
}

TLoopbackPeer::~TLoopbackPeer() {
  // The byte ends Serve's accept wait or a Silent hold, so the join below does not wait out those
  // timeouts.
  if (write(ReleasePipe_[1], "x", 1) < 0) {
    // the peer then lets go when its own hold time is over
  }
  if (Thread_.joinable())
    Thread_.join();
  close(Listener_);
  close(ReleasePipe_[0]);
  close(ReleasePipe_[1]);
}

std::string TLoopbackPeer::XmlReply(const std::string &body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string TLoopbackPeer::Request() {
  std::unique_lock<std::mutex> guard(Lock_);
  // The bound covers the accept wait plus one read wait. Serve sets RequestRead_ even when nobody
  // connected, so this returns an empty string then.
  Done_.wait_for(guard, std::chrono::milliseconds(AcceptWaitMs + ReadWaitMs), [this] { return RequestRead_; });
  return Request_;
}

bool TLoopbackPeer::WasContacted() {
  std::lock_guard<std::mutex> guard(Lock_);
  return Contacted_;
}

void TLoopbackPeer::Serve() {
  pollfd waits[2] = {{Listener_, POLLIN, 0}, {ReleasePipe_[0], POLLIN, 0}};
  // Also taken when only the release pipe fired. RequestRead_ is still set, so Request does not
  // block to its limit.
  if (poll(waits, 2, AcceptWaitMs) <= 0 || (waits[0].revents & POLLIN) == 0) {
    std::lock_guard<std::mutex> guard(Lock_);
    RequestRead_ = true;
    Done_.notify_all();
    return;
  }
  const int fd = accept(Listener_, nullptr, nullptr);
  std::string request = fd >= 0 ? ReadRequest(fd) : "";
  {
    std::lock_guard<std::mutex> guard(Lock_);
    Contacted_ = fd >= 0;
    Request_ = request;
    RequestRead_ = true;
    Done_.notify_all();
  }
  if (fd < 0)
    return;
  if (Mode_ == TMode::Silent) {
    WaitForRelease();
  } else {
    size_t sent = 0;
    while (sent < Reply_.size()) {
      // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE. A failed or zero
      // send ends the loop with the reply partly sent.
      ssize_t n = send(fd, Reply_.data() + sent, Reply_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      sent += static_cast<size_t>(n);
    }
  }
  close(fd);
}

void TLoopbackPeer::WaitForRelease() { WaitReadable(ReleasePipe_[0], SilentHoldMs); }

std::string TLoopbackPeer::ReadRequest(int fd) {
  std::string data;
  char buffer[4096];
  size_t expected = std::string::npos;
  // expected stays npos until the blank line ending the head arrives; a read timeout or the client
  // closing also ends the loop.
  while (expected == std::string::npos || data.size() < expected) {
    if (!WaitReadable(fd, ReadWaitMs))
      break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    data.append(buffer, static_cast<size_t>(n));
    size_t headEnd = data.find("\r\n\r\n");
    if (expected == std::string::npos && headEnd != std::string::npos)
      expected = headEnd + 4 + ContentLength(data.substr(0, headEnd + 2));
  }
  return data;
}
