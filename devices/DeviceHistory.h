// The addresses and names one device has had, each with when it was first
// and last seen under it. Kept with the device (and in the device store) so
// that `device detail` can say what a device was called and where it was,
// also across restarts. Bounded: a device that changes its address every
// few minutes for months keeps only its most recent values.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

class TDeviceHistory {
 public:
  enum class TKind { Address, Name };
  struct TEntry {
    std::string Value;
    time_t FirstSeen = 0;
    time_t LastSeen = 0;
    bool operator==(const TEntry &) const = default;
  };

  // Entries kept per kind; the one last seen longest ago goes first.
  static constexpr size_t MaxEntries = 16;

  // Records that the device went by value at time when: a value already
  // listed has its last-seen time moved on (never back), another is added.
  // Empty values are ignored. True when a value was added.
  bool Note(TKind kind, const std::string &value, time_t when);
  // Restores an entry as stored, merging with one of the same value.
  void Restore(TKind kind, const TEntry &entry);

  // Oldest first (by first-seen time).
  const std::vector<TEntry> &Get(TKind kind) const { return kind == TKind::Address ? Addresses : Names; }
  // The value seen most recently; "" when none.
  std::string Latest(TKind kind) const;
  bool Empty() const { return Addresses.empty() && Names.empty(); }

  // Lines "  198.18.1.20  first 2026-12-14 10:02:11  last 2026-12-15 00:40:09"
  // under "Addresses:" and "Names:"; "" when the history is empty.
  std::string ToText() const;

  bool operator==(const TDeviceHistory &) const = default;

 private:
  std::vector<TEntry> &List(TKind kind) { return kind == TKind::Address ? Addresses : Names; }
  static void Bound(std::vector<TEntry> &list);

  std::vector<TEntry> Addresses;
  std::vector<TEntry> Names;
};
