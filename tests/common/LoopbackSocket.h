// A socket bound to a free port of 127.0.0.1, for the scripted services,
// agents and silent endpoints the probe tests talk to.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// A new socket of type (SOCK_STREAM ones listening) and its port in port;
// -1 when it could not be made.
inline int BindLoopback(int type, uint16_t &port) {
  const int descriptor = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (descriptor < 0 || bind(descriptor, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
      getsockname(descriptor, reinterpret_cast<struct sockaddr *>(&address), &length) != 0)
    return -1;
  port = ntohs(address.sin_port);
  if (type == SOCK_STREAM)
    listen(descriptor, 4);
  return descriptor;
}
