// One Ethernet hardware address (6 bytes in wire order) as a value.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

class TMacAddress {
 public:
  TMacAddress() = default;  // all zero: "not set"
  // "00:1A:2B:3C:4D:5E" or "00-1a-2b-3c-4d-5e"; raises "Invalid MAC address".
  explicit TMacAddress(const std::string &text);
  explicit TMacAddress(const char *text) : TMacAddress(std::string(text)) {}
  explicit TMacAddress(const uint8_t *bytes) { memcpy(Bytes.data(), bytes, Bytes.size()); }

  std::string ToString() const;  // upper case, colons
  bool IsSet() const;
  void CopyTo(uint8_t *out) const { memcpy(out, Bytes.data(), Bytes.size()); }
  const uint8_t *Data() const { return Bytes.data(); }

  bool operator==(const TMacAddress &other) const { return Bytes == other.Bytes; }
  bool operator!=(const TMacAddress &other) const { return Bytes != other.Bytes; }

 private:
  std::array<uint8_t, 6> Bytes{};
};

struct TMacAddressHash {
  size_t operator()(const TMacAddress &mac) const {
    uint64_t value = 0;
    memcpy(&value, mac.Data(), 6);
    return std::hash<uint64_t>()(value);
  }
};
