// One IP address as a value. The engine works on IPv4; an IPv6 socket address
// can be held, but every operation that would have to interpret it raises.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>

class TIPAddress {
 public:
  TIPAddress();                             // 0.0.0.0: "not set"
  explicit TIPAddress(uint32_t hostOrder);  // first octet in the most significant byte
  explicit TIPAddress(const struct sockaddr *address);
  // A dotted quad or a host name, resolved by the system resolver; the last
  // IPv4 answer wins.
  explicit TIPAddress(const std::string &text);
  explicit TIPAddress(const char *text) : TIPAddress(std::string(text)) {}
  // Only a dotted quad, never a name lookup: for texts from outside (switch
  // scripts) that must not make the engine ask the resolver. False, and
  // out unchanged, for anything else.
  static bool ParseDottedQuad(const std::string &text, TIPAddress &out);

  bool IsIPv4() const { return Family == AF_INET; }
  bool IsIPv6() const { return Family == AF_INET6; }
  uint32_t GetHostLong() const { return ntohl(V4.sin_addr.s_addr); }
  bool IsSet() const;
  int CountBits() const;
  std::string ToString() const;
  const struct sockaddr *GetSockAddr() const;
  socklen_t GetSockAddrLen() const;

  bool operator==(const TIPAddress &other) const;
  bool operator!=(const TIPAddress &other) const;

 private:
  sa_family_t Family = AF_INET;  // which storage is active
  struct sockaddr_in V4 {};
  struct sockaddr_in6 V6 {};
};

// Hash for unordered containers keyed by IPv4 addresses.
struct TIPAddressHash {
  size_t operator()(const TIPAddress &address) const { return std::hash<uint32_t>()(address.GetHostLong()); }
};
