// Per-lookup time of the device table's FindByIP and FindByMAC at table
// sizes from a small office to the largest segment the engine handles.
// Lookups go to random devices of the table, so that large tables pay their
// cache misses. Prints one line per size and the ratio of the largest to the
// smallest; nothing leaves the process.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "devices/DeviceManager.h"

namespace {

constexpr size_t LookupsPerRun = 1000000;
constexpr int RunsPerFigure = 5;  // the median run is reported

TIPAddress AddressOf(uint32_t i) { return TIPAddress(0xC6120000u + i); }  // 198.18.0.0/15 holds 131072
TMacAddress MacOf(uint32_t i) {
  const uint8_t bytes[6] = {0x02, 0x00, 0x00, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                            static_cast<uint8_t>(i)};
  return TMacAddress(bytes);
}

void FillTable(TDeviceManager &table, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    auto *device = new TNetworkDevice(AddressOf(i), false);
    device->SetMacAddress(MacOf(i));
    table.AddDevice(device);
  }
}

// Median nanoseconds per call of lookup(key) over keys; found counts hits so
// the calls cannot be optimised away.
template <typename KeyType, typename LookupType>
double TimePerLookup(const std::vector<KeyType> &keys, LookupType lookup, size_t &found) {
  std::vector<double> runs;
  for (int run = 0; run < RunsPerFigure; ++run) {
    auto start = std::chrono::steady_clock::now();
    for (const KeyType &key : keys)
      found += lookup(key) != nullptr;
    std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    runs.push_back(elapsed.count() / static_cast<double>(keys.size()));
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

struct TFigures {
  uint32_t Devices;
  double IPNanoseconds;
  double MacNanoseconds;
};

TFigures Measure(uint32_t deviceCount) {
  TDeviceManager table;
  FillTable(table, deviceCount);
  std::mt19937 random(deviceCount);
  std::vector<TIPAddress> addresses;
  std::vector<TMacAddress> macs;
  addresses.reserve(LookupsPerRun);
  macs.reserve(LookupsPerRun);
  for (size_t n = 0; n < LookupsPerRun; ++n) {
    uint32_t i = static_cast<uint32_t>(random() % deviceCount);
    addresses.push_back(AddressOf(i));
    macs.push_back(MacOf(i));
  }
  size_t found = 0;
  TFigures figures{deviceCount, 0, 0};
  figures.IPNanoseconds =
      TimePerLookup(addresses, [&table](const TIPAddress &address) { return table.FindByIP(address); }, found);
  figures.MacNanoseconds = TimePerLookup(macs, [&table](const TMacAddress &mac) { return table.FindByMAC(mac); }, found);
  if (found != 2 * RunsPerFigure * LookupsPerRun)
    fprintf(stderr, "warning: %zu of %zu lookups found their device\n", found, 2 * RunsPerFigure * LookupsPerRun);
  return figures;
}

}  // namespace

int main() {
  printf("Device table lookups: %zu random lookups per run, median of %d runs\n", LookupsPerRun, RunsPerFigure);
  printf("%10s %16s %16s\n", "devices", "FindByIP ns", "FindByMAC ns");
  std::vector<TFigures> all;
  for (uint32_t count : {100u, 10000u, 100000u}) {
    all.push_back(Measure(count));
    printf("%10u %16.1f %16.1f\n", all.back().Devices, all.back().IPNanoseconds, all.back().MacNanoseconds);
    fflush(stdout);
  }
  printf("ratio %u/%u: FindByIP %.2f, FindByMAC %.2f (goal: at most 3)\n", all.back().Devices, all.front().Devices,
         all.back().IPNanoseconds / all.front().IPNanoseconds, all.back().MacNanoseconds / all.front().MacNanoseconds);
  return 0;
}
