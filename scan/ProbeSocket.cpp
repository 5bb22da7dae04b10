/*
 * Wraps the blocking socket calls of the TCP probes: a connect bounded by the probe deadline, a
 * poll for readability, a single recv and a send loop, each inside a TCancellationWindow. A caller
 * connects with ConnectTCP, sends with SendRequest (which unescapes the stored text and hands the
 * bytes to SendAll), then alternates WaitReadable and Receive. ConnectTCP closes its own
 * descriptor on failure; a descriptor it returns is the caller's to close.
 */
#include "scan/ProbeSocket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/Log.h"
#include "base/TollardUtils.h"
#include "scan/CancellationWindow.h"

namespace ProbeSocket {

int ConnectTCP(const TIPAddress &target, uint16_t port, const TProbeDeadline &deadline) {
  const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) {
    KV_LOG(DEBUG_SCAN, "Failed to create socket.\n");
    return -1;
  }
  // A blocking connect waits at most the send time-out: a target that drops
  // the SYNs is given up at the deadline, not after the kernel's retries.
  const int leftMs = std::max(deadline.WaitMs(1 << 30), 1);
  // Example: 2500 ms left gives 2 seconds and 500000 microseconds.
  struct timeval limit = {leftMs / 1000, (leftMs % 1000) * 1000};
  setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  struct sockaddr_in peer;
  // The target's IPv4 socket address is copied whole; only the port is replaced.
  memcpy(&peer, target.GetSockAddr(), sizeof peer);
  peer.sin_port = htons(port);
  int connected;
  {
    TCancellationWindow window;
    connected = connect(descriptor, reinterpret_cast<struct sockaddr *>(&peer), sizeof peer);
  }
  if (connected != 0) {
    KV_LOG(DEBUG_SCAN, "connect() to %s failed.\n", target.ToString().c_str());
    close(descriptor);
    return -1;
  }
  return descriptor;
}

bool WaitReadable(int socket, int timeoutMs, const TProbeDeadline &deadline) {
  if (deadline.IsOver())
    return false;
  struct pollfd readable = {socket, POLLIN, 0};
  TCancellationWindow window;
  // A poll error (-1) and a time-out (0) both give false.
  return poll(&readable, 1, deadline.WaitMs(timeoutMs)) > 0;
}

ssize_t Receive(int socket, uint8_t *buffer, size_t count) {
  TCancellationWindow window;
  return recv(socket, buffer, count, 0);
}

bool SendAll(int socket, const uint8_t *bytes, size_t count) {
  size_t sent = 0;
  while (sent < count) {
    ssize_t written;
    {
      TCancellationWindow window;
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
      // would end the process.
      written = send(socket, bytes + sent, count - sent, MSG_NOSIGNAL);
    }
    // A short positive write loops on the rest; zero or an error ends the send.
    if (written <= 0)
      return false;
    sent += static_cast<size_t>(written);
  }
  return true;
}

bool SendRequest(int socket, const std::string &escapedText, const TIPAddress &target) {
  KV_LOG(DEBUG_SCAN, "Sending: %s\n", escapedText.c_str());
  const std::vector<uint8_t> request = UnescapeString(escapedText.c_str());
  if (SendAll(socket, request.data(), request.size()))
    return true;
  KV_LOG(DEBUG_SCAN, "send() to %s failed.\n", target.ToString().c_str());
  return false;
}

}  // namespace ProbeSocket
