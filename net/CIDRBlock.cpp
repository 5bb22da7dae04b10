/*
 * Parses and prints address/prefix blocks and tests membership by masking both the block's address
 * and the candidate with the netmask, so host bits kept in Address never change the answer.
 */
#include "net/CIDRBlock.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; prefix 24 gives
// FFFFFF00.
uint32_t MaskOfPrefix(long prefix) { return prefix == 0 ? 0u : ~uint32_t{0} << (32 - prefix); }

}  // namespace

TCIDRBlock::TCIDRBlock(const std::string &text) {
  size_t slash = text.find('/');
  if (slash == std::string::npos)
    throw std::runtime_error("Improperly formed CIDR address: " + text);
  Address = TIPAddress(text.substr(0, slash));
  std::string prefixText = text.substr(slash + 1);
  char *end = nullptr;
  errno = 0;
  long prefix = strtol(prefixText.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || prefix < 0 || prefix > 32)
    throw std::runtime_error("Improperly formed CIDR address: " + text);
  Netmask = TIPAddress(MaskOfPrefix(prefix));
}

bool TCIDRBlock::Contains(const TIPAddress &address) const {
  uint32_t mask = Netmask.GetHostLong();
  return (address.GetHostLong() & mask) == (Address.GetHostLong() & mask);
}

std::string TCIDRBlock::ToString() const { return Address.ToString() + "/" + std::to_string(Netmask.CountBits()); }
