// Per-lookup time of the device table's FindByIP and FindByMAC at table
// sizes from a small office to the largest segment the engine handles.
// Lookups go to random devices of the table, so that large tables pay their
// cache misses; each key is built just before its lookup from a list of
// device numbers, as the engine builds it from a frame it has just decoded. The machine is shared, so the three sizes
// are measured in alternating rounds and each figure is the best round (the least disturbed by other processes); the
// median round is shown beside it. Prints one line per size and the ratio of the largest to the smallest; nothing
// leaves the process.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "devices/DeviceManager.h"

namespace {

constexpr size_t LookupsPerRound = 1000000;
constexpr int Rounds = 9;
constexpr uint32_t TableSizes[] = {100, 10000, 100000};

TIPAddress AddressOf(uint32_t i) { return TIPAddress(0xC6120000u + i); }  // 198.18.0.0/15 holds 131072
TMacAddress MacOf(uint32_t i) {
  const uint8_t bytes[6] = {
      0x02, 0x00, 0x00, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
  return TMacAddress(bytes);
}

// One table with its random lookup keys and the times of every round.
struct TCase {
  explicit TCase(uint32_t deviceCount) : DeviceCount(deviceCount) {
    for (uint32_t i = 0; i < deviceCount; ++i) {
      auto *device = new TNetworkDevice(AddressOf(i), false);
      device->SetMacAddress(MacOf(i));
      Table.AddDevice(device);
    }
    std::mt19937 random(deviceCount);
    Targets.reserve(LookupsPerRound);
    for (size_t n = 0; n < LookupsPerRound; ++n)
      Targets.push_back(static_cast<uint32_t>(random() % deviceCount));
  }

  uint32_t DeviceCount;
  TDeviceManager Table;
  std::vector<uint32_t> Targets;          // device numbers to look up, in order
  std::vector<double> IPTimes, MacTimes;  // ns per lookup, one per round
  size_t Found = 0;                       // hits, so the calls cannot be optimised away
};

template <typename LookupType>
double NanosecondsPerLookup(const std::vector<uint32_t> &targets, LookupType lookup, size_t &found) {
  auto start = std::chrono::steady_clock::now();
  for (uint32_t target : targets)
    found += lookup(target) != nullptr;
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(targets.size());
}

void RunRound(TCase &entry) {
  const TDeviceManager &table = entry.Table;
  entry.IPTimes.push_back(NanosecondsPerLookup(
      entry.Targets, [&table](uint32_t target) { return table.FindByIP(AddressOf(target)); }, entry.Found));
  entry.MacTimes.push_back(NanosecondsPerLookup(
      entry.Targets, [&table](uint32_t target) { return table.FindByMAC(MacOf(target)); }, entry.Found));
}

double Best(std::vector<double> times) { return *std::min_element(times.begin(), times.end()); }
double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  std::vector<std::unique_ptr<TCase>> cases;
  for (uint32_t size : TableSizes)
    cases.push_back(std::make_unique<TCase>(size));
  for (int round = 0; round < Rounds; ++round)
    for (auto &entry : cases)
      RunRound(*entry);

  printf("Device table lookups: %zu random lookups per round, %d rounds; best (median) ns per lookup\n",
         LookupsPerRound, Rounds);
  printf("%10s %22s %22s\n", "devices", "FindByIP", "FindByMAC");
  for (auto &entry : cases) {
    printf("%10u %12.1f (%7.1f) %12.1f (%7.1f)\n", entry->DeviceCount, Best(entry->IPTimes), Median(entry->IPTimes),
           Best(entry->MacTimes), Median(entry->MacTimes));
    if (entry->Found != 2 * Rounds * LookupsPerRound)
      fprintf(stderr, "warning: %zu lookups missed their device\n", 2 * Rounds * LookupsPerRound - entry->Found);
  }
  const TCase &small = *cases.front(), &large = *cases.back();
  printf("ratio %u/%u (best): FindByIP %.2f, FindByMAC %.2f (goal: at most 3)\n", large.DeviceCount, small.DeviceCount,
         Best(large.IPTimes) / Best(small.IPTimes), Best(large.MacTimes) / Best(small.MacTimes));
  return 0;
}
