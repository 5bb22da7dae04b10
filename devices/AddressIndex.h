// Index of the device table from one kind of address (IPv4 or hardware
// address, as a nonzero 64-bit key) to the first device, in order of
// addition, that currently holds it.
//
// Lookups are the hot path (every captured packet asks for its sender), and a
// segment can hold a hundred thousand devices, so the answer lives in one
// flat open-addressing array: a lookup costs a hash and, in the common case,
// one cache line, whatever the table's size. Addresses held by several
// devices at once (rare: a MAC behind several IPs, a reused IP) also keep
// the full ordered list of holders aside, which only updates read.
//
// Not locked: the device table guards it with its device lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

class TNetworkDevice;

class TAddressIndex {
 public:
  TAddressIndex();

  // The first holder of key, or null. Key 0 (an unset address) finds nothing.
  TNetworkDevice *Find(uint64_t key) const;
  // The device at table position `position` now holds key.
  void Add(uint64_t key, uint32_t position, TNetworkDevice *device);
  // The device at table position `position` no longer holds key.
  void Remove(uint64_t key, uint32_t position);
  size_t Size() const { return Used; }

 private:
  struct TSlot {
    uint64_t Key = 0;  // 0: empty
    TNetworkDevice *Device = nullptr;
  };
  using THolder = std::pair<uint32_t, TNetworkDevice *>;  // table position, device

  size_t Home(uint64_t key) const;
  size_t Next(size_t slot) const { return (slot + 1) & Mask; }
  // Slot holding key, or the empty slot where it would go.
  size_t Probe(uint64_t key) const;
  void Store(size_t slot, uint64_t key, uint32_t position, TNetworkDevice *device);
  void Erase(size_t slot);
  void Grow();

  std::vector<TSlot> Slots;         // power-of-two size, at most half full
  std::vector<uint32_t> Positions;  // table position of each slot's device
  size_t Mask;
  size_t Used = 0;
  std::unordered_map<uint64_t, std::vector<THolder>> SharedKeys;  // keys with 2+ holders, by position
};
