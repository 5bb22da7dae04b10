/*
 * Wraps an IPv4 or IPv6 socket address, with Family choosing which stored structure is meaningful;
 * IPv4 values are kept in network order inside V4 and converted with ntohl when read. Constructors
 * copy in a sockaddr, a host-order integer or a resolved name, clearing the port, and the printing
 * and comparison methods raise for IPv6.
 */
#include "net/IPAddress.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <stdexcept>

TIPAddress::TIPAddress() { V4.sin_family = AF_INET; }

TIPAddress::TIPAddress(uint32_t hostOrder) : TIPAddress() { V4.sin_addr.s_addr = htonl(hostOrder); }

// The full structure size of the named family is copied from address, so the caller's buffer must
// be that large; the port is zeroed so only the address is kept.
TIPAddress::TIPAddress(const struct sockaddr *address) : TIPAddress() {
  if (address == nullptr)
    throw std::runtime_error("empty sockaddr.");
  if (address->sa_family == AF_INET) {
    memcpy(&V4, address, sizeof V4);
    V4.sin_port = 0;
  } else if (address->sa_family == AF_INET6) {
    Family = AF_INET6;
    memcpy(&V6, address, sizeof V6);
    V6.sin6_port = 0;
  } else {
    throw std::runtime_error("unknown address family");
  }
}

bool TIPAddress::ParseDottedQuad(const std::string &text, TIPAddress &out) {
  struct in_addr parsed;
  if (text.size() > 15 || inet_pton(AF_INET, text.c_str(), &parsed) != 1)
    return false;
  out = TIPAddress(ntohl(parsed.s_addr));
  return true;
}

TIPAddress::TIPAddress(const std::string &text) : TIPAddress() {
  struct addrinfo hints {};
  struct addrinfo *answers = nullptr;
  int error = getaddrinfo(text.c_str(), nullptr, &hints, &answers);
  if (error != 0)
    throw std::runtime_error(gai_strerror(error));
  // Each IPv4 answer overwrites V4, so the last one wins; a single non-IPv4 answer raises after
  // freeing the list.
  for (struct addrinfo *answer = answers; answer != nullptr; answer = answer->ai_next) {
    if (answer->ai_family != AF_INET) {
      freeaddrinfo(answers);
      throw std::runtime_error("address is not IPv4");
    }
    memcpy(&V4, answer->ai_addr, sizeof V4);
    V4.sin_port = 0;
  }
  freeaddrinfo(answers);
}

bool TIPAddress::IsSet() const {
  if (IsIPv6())
    throw std::runtime_error("IPv6 addresses are not supported");
  return V4.sin_addr.s_addr != 0;
}

int TIPAddress::CountBits() const { return __builtin_popcount(V4.sin_addr.s_addr); }

std::string TIPAddress::ToString() const {
  if (IsIPv6())
    throw std::runtime_error("printing IPv6 addresses is not supported");
  uint32_t value = GetHostLong();
  char text[16];
  // Sixteen bytes fit the longest result, 15 digits and dots plus the terminator.
  snprintf(text, sizeof text, "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
  return text;
}

const struct sockaddr *TIPAddress::GetSockAddr() const {
  return IsIPv6() ? reinterpret_cast<const struct sockaddr *>(&V6) : reinterpret_cast<const struct sockaddr *>(&V4);
}

socklen_t TIPAddress::GetSockAddrLen() const { return IsIPv6() ? sizeof V6 : sizeof V4; }

bool TIPAddress::operator==(const TIPAddress &other) const {
  if (Family != other.Family)
    return false;
  if (IsIPv6())
    throw std::runtime_error("IPv6 is not supported");
  return V4.sin_addr.s_addr == other.V4.sin_addr.s_addr;
}

bool TIPAddress::operator!=(const TIPAddress &other) const {
  if (Family != other.Family)
    return true;
  if (IsIPv6())
    throw std::runtime_error("IPv6 is not supported");
  return V4.sin_addr.s_addr != other.V4.sin_addr.s_addr;
}
