// The IEEE registry of hardware-address blocks (Debian's ieee-data): 24-bit
// (MA-L, oui.csv), 28-bit (MA-M, mam.csv) and 36-bit (MA-S, oui36.csv)
// prefixes with the organisation they are assigned to.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

class TMacVendorRegistry {
 public:
  // Reads oui.csv, mam.csv and oui36.csv from the directory; missing files
  // are skipped. Throws std::runtime_error when none could be read.
  void LoadDirectory(const std::string &directory);
  // Reads one registry file ("Registry,Assignment,Organization Name,...").
  // Returns the number of assignments read.
  size_t LoadFile(const std::string &path);

  // The organisation of the longest assigned prefix of the address
  // ("00:1B:78:11:22:33", "00-1b-78-11-22-33" or "001B78112233").
  // A locally administered or group address, an address that cannot be read
  // and a block registered as "Private" have none.
  std::optional<std::string> Lookup(const std::string &macAddress) const;

  size_t Size() const { return Prefixes.size(); }

  // The twelve upper-case hex digits of an address, or "" when it is not one.
  static std::string NormalizeMac(const std::string &macAddress);

 private:
  // Key: the prefix as upper-case hex digits (6, 7 or 9 of them).
  std::unordered_map<std::string, std::string> Prefixes;
};
