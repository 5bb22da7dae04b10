/*
 * Runs a loopback peer that serves one connection on a background thread started by the
 * constructor. Serve waits for a client, lets ReadRequest collect the head and its Content-Length
 * body, then writes the canned reply with its own length and Connection: close. Request and the
 * destructor both join the thread, so ReceivedRequest is read only after the exchange ends. Each
 * wait is bounded by WaitMs, so if no client connects the thread ends and Request returns an empty
 * string.
 */
#include "OneShotHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

constexpr int WaitMs = 5000;  // every wait of the peer is bounded

bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, WaitMs) == 1;
}

}  // namespace

TOneShotHttpServer::TOneShotHttpServer(std::string reply) : Reply(std::move(reply)) {
  Listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname below reads the chosen port back into addr.
  addr.sin_port = 0;  // the kernel picks a free port
  socklen_t len = sizeof addr;
  if (Listener < 0 || bind(Listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(Listener, 1) != 0 || getsockname(Listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  Port = ntohs(addr.sin_port);
  // The thread starts last, after Reply and Port are set, because Serve reads the listener and
  // Reply from another thread.
  Thread = std::thread([this] { Serve(); });
}

TOneShotHttpServer::~TOneShotHttpServer() {
  if (Thread.joinable())
    Thread.join();
  close(Listener);
}

std::string TOneShotHttpServer::Url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(Port) + path;
}

std::string TOneShotHttpServer::Request() {
  if (Thread.joinable())
    Thread.join();
  return ReceivedRequest;
}

void TOneShotHttpServer::Serve() {
  if (!WaitReadable(Listener))
    return;
  const int fd = accept(Listener, nullptr, nullptr);
  if (fd < 0)
    return;
  ReceivedRequest = ReadRequest(fd);
  std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(Reply.size()) +
      "\r\nConnection: close\r\n\r\n" + Reply;
  size_t sent = 0;
  while (sent < reply.size()) {
    // MSG_NOSIGNAL means a client that has already closed makes send fail, rather than raising
    // SIGPIPE and ending the test program.
    const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    sent += static_cast<size_t>(n);
  }
  close(fd);
}

std::string TOneShotHttpServer::ReadRequest(int fd) {
  std::string data;
  char buffer[4096];
  size_t expected = std::string::npos;
  // The loop runs until the head has been seen and the expected byte count is reached, or until a
  // wait times out or the peer closes.
  while (expected == std::string::npos || data.size() < expected) {
    if (!WaitReadable(fd))
      break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    data.append(buffer, static_cast<size_t>(n));
    const size_t headerEnd = data.find("\r\n\r\n");
    if (expected == std::string::npos && headerEnd != std::string::npos) {
      const size_t field = data.find("Content-Length: ");
      // The header counts only if it comes before the blank line, and the match is case-sensitive;
      // without one the body is taken as empty. Example: a head ending at 100 with
      // "Content-Length: 12" gives expected = 100 + 4 + 12 = 116.
      const size_t length = field < headerEnd ? std::stoul(data.substr(field + 16)) : 0;
      expected = headerEnd + 4 + length;
    }
  }
  return data;
}
