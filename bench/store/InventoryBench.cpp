// What the inventory costs at table sizes from a small office to a large
// segment: one pass with nothing changed (the inventory thread's steady
// state, twice a second), one pass with every device changed (the first pass
// after a sweep: all written in one transaction), and the restore at start.
// Each figure is the best of three rounds (the machine is shared). The store
// is a file in a temporary folder, removed at the end; nothing leaves the
// process.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "devices/DeviceManager.h"
#include "store/Inventory.h"

namespace {

constexpr uint32_t TableSizes[] = {100, 1000, 10000};
constexpr int Rounds = 3;
const time_t Now = 1'800'000'000;

TIPAddress AddressOf(uint32_t i) { return TIPAddress(0xC6120000u + i + 1); }  // in 198.18.0.0/15
TMacAddress MacOf(uint32_t i) {
  const uint8_t bytes[6] = {
      0x02, 0x00, 0x00, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
  return TMacAddress(bytes);
}

template <class Work>
double Seconds(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::unique_ptr<TInventory> MakeInventory(TDeviceManager &devices, const std::string &path) {
  TInventory::TSettings settings;
  settings.Devices = &devices;
  settings.Store = std::make_unique<TDeviceStore>(path);
  return std::make_unique<TInventory>(std::move(settings));
}

void Measure(uint32_t size, const std::filesystem::path &folder) {
  double idle = 1e9, changed = 1e9, restore = 1e9;
  for (int round = 0; round < Rounds; ++round) {
    const std::string path = (folder / ("devices-" + std::to_string(size) + ".db")).string();
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    {
      TDeviceManager devices;
      auto inventory = MakeInventory(devices, path);
      for (uint32_t i = 0; i < size; ++i) {
        auto *device = new TNetworkDevice(AddressOf(i), true);
        device->SetMacAddress(MacOf(i));
        device->MarkFirstSeen(Now);
        device->AddStringEvidence("dns_name", "host-" + std::to_string(i));
        device->AddClassification(TClassification(70, {{"vendor", "Maker"}, {"model", "M1"}, {"class", "Phone"}}));
        devices.AddDevice(device);
      }
      changed = std::min(changed, Seconds([&] { inventory->Pass(Now); }));
      idle = std::min(idle, Seconds([&] { inventory->Pass(Now + 1); }));
    }
    TDeviceManager restored;
    auto inventory = MakeInventory(restored, path);
    restore = std::min(restore, Seconds([&] { inventory->Restore(Now + 2); }));
  }
  printf("%6u devices: pass unchanged %8.2f ms, pass all changed %8.2f ms, restore %8.2f ms\n", size, idle * 1e3,
         changed * 1e3, restore * 1e3);
}

}  // namespace

int main() {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("inventory-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  for (uint32_t size : TableSizes)
    Measure(size, folder);
  std::filesystem::remove_all(folder);
  return 0;
}
