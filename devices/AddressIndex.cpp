#include "devices/AddressIndex.h"

#include <algorithm>

namespace {

constexpr size_t InitialSlots = 64;

// Addresses are far from random (one subnet, one vendor prefix): mix every
// bit into the low ones before masking.
uint64_t Mix(uint64_t key) {
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  key *= 0xC4CEB9FE1A85EC53ull;
  key ^= key >> 33;
  return key;
}

}  // namespace

TAddressIndex::TAddressIndex() : Slots(InitialSlots), Positions(InitialSlots), Mask(InitialSlots - 1) {}

size_t TAddressIndex::Home(uint64_t key) const { return static_cast<size_t>(Mix(key)) & Mask; }

size_t TAddressIndex::Probe(uint64_t key) const {
  size_t slot = Home(key);
  while (Slots[slot].Key != 0 && Slots[slot].Key != key)
    slot = Next(slot);
  return slot;
}

TNetworkDevice *TAddressIndex::Find(uint64_t key) const {
  if (key == 0)
    return nullptr;
  return Slots[Probe(key)].Device;  // an empty slot holds null
}

void TAddressIndex::Store(size_t slot, uint64_t key, uint32_t position, TNetworkDevice *device) {
  Slots[slot] = TSlot{key, device};
  Positions[slot] = position;
}

void TAddressIndex::Add(uint64_t key, uint32_t position, TNetworkDevice *device) {
  if (key == 0)
    return;
  size_t slot = Probe(key);
  if (Slots[slot].Key == 0) {
    if (2 * (Used + 1) > Slots.size()) {
      Grow();
      slot = Probe(key);
    }
    Store(slot, key, position, device);
    ++Used;
    return;
  }
  auto shared = SharedKeys.find(key);
  if (shared == SharedKeys.end()) {
    if (Positions[slot] == position) {  // already the holder
      Slots[slot].Device = device;
      return;
    }
    shared = SharedKeys.emplace(key, std::vector<THolder>{THolder(Positions[slot], Slots[slot].Device)}).first;
  }
  std::vector<THolder> &holders = shared->second;
  THolder holder(position, device);
  auto place = std::lower_bound(holders.begin(), holders.end(), holder,
                                [](const THolder &a, const THolder &b) { return a.first < b.first; });
  if (place == holders.end() || place->first != position)
    holders.insert(place, holder);
  Store(slot, key, holders.front().first, holders.front().second);
}

void TAddressIndex::Remove(uint64_t key, uint32_t position) {
  if (key == 0)
    return;
  size_t slot = Probe(key);
  if (Slots[slot].Key == 0)
    return;
  auto shared = SharedKeys.find(key);
  if (shared == SharedKeys.end()) {
    if (Positions[slot] == position)
      Erase(slot);
    return;
  }
  std::vector<THolder> &holders = shared->second;
  holders.erase(std::remove_if(holders.begin(), holders.end(),
                               [position](const THolder &holder) { return holder.first == position; }),
                holders.end());
  if (holders.empty()) {
    SharedKeys.erase(shared);
    Erase(slot);
    return;
  }
  Store(slot, key, holders.front().first, holders.front().second);
  if (holders.size() == 1)
    SharedKeys.erase(shared);
}

// Backward-shift deletion: later entries of the probe run move up so that no
// lookup stops early at the hole.
void TAddressIndex::Erase(size_t hole) {
  for (size_t slot = Next(hole); Slots[slot].Key != 0; slot = Next(slot)) {
    size_t home = Home(Slots[slot].Key);
    // The entry may fill the hole when its home does not lie cyclically in (hole, slot].
    bool homeAfterHole = hole <= slot ? (home > hole && home <= slot) : (home > hole || home <= slot);
    if (homeAfterHole)
      continue;
    Slots[hole] = Slots[slot];
    Positions[hole] = Positions[slot];
    hole = slot;
  }
  Slots[hole] = TSlot{};
  Positions[hole] = 0;
  --Used;
}

void TAddressIndex::Grow() {
  std::vector<TSlot> oldSlots(Slots.size() * 2);
  std::vector<uint32_t> oldPositions(Positions.size() * 2);
  oldSlots.swap(Slots);
  oldPositions.swap(Positions);
  Mask = Slots.size() - 1;
  for (size_t index = 0; index < oldSlots.size(); ++index) {
    if (oldSlots[index].Key == 0)
      continue;
    size_t slot = Probe(oldSlots[index].Key);
    Store(slot, oldSlots[index].Key, oldPositions[index], oldSlots[index].Device);
  }
}
