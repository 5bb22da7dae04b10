// The inventory across restarts: the devices and their classifications are
// back at once, a kill loses at most the last second, and the devices are
// kept by hardware address with their history.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

#include "devices/DeviceManager.h"
#include "devices/DeviceName.h"
#include <sqlite3.h>

#include "store/InventoryThread.h"
#include "StoreTestSupport.h"

namespace {

const time_t Now = 1'800'000'000;

struct TInventoryRig {
  explicit TInventoryRig(const TTestFolder &folder, time_t goneAfter = 3600) {
    TInventory::TSettings settings;
    settings.Devices = &Devices;
    settings.Store = std::make_unique<TDeviceStore>(folder.File("output/devices.db"));
    TEventOutput::TSettings events;
    events.FilePath = folder.File("output/events.jsonl");
    events.Console = false;
    settings.Events = std::make_unique<TEventOutput>(events);
    settings.GoneAfterSeconds = goneAfter;
    Inventory = std::make_unique<TInventory>(std::move(settings));
  }
  TDeviceManager Devices;
  std::unique_ptr<TInventory> Inventory;
};

std::vector<std::string> Lines(const std::string &path) {
  std::vector<std::string> lines;
  std::istringstream in(TTestFolder::Read(path));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

}  // namespace

TEST(Inventory, RestartShowsDevicesAndClassificationsAtOnce) {
  TTestFolder folder("restart");
  std::string evidenceBefore;
  {
    TInventoryRig first(folder);
    first.Inventory->Restore(Now);
    TNetworkDevice *nas = MakeDevice("198.18.1.20", "02:00:00:00:01:14", Now - 600);
    nas->AddStringEvidence("dns_name", "nas");
    nas->AddClassification(MakeClassification(88, "Synology", "NAS"));
    nas->SetScanSummary(0, Now - 300);  // scanned five minutes ago
    first.Devices.AddDevice(nas);
    TNetworkDevice *plain = MakeDevice("198.18.1.30", nullptr, Now - 500);
    first.Devices.AddDevice(plain);
    for (int index = 0; index < 2000; ++index) {
      char address[32], mac[32];
      snprintf(address, sizeof address, "198.18.%d.%d", 10 + index / 250, 1 + index % 250);
      snprintf(mac, sizeof mac, "02:00:00:01:%02X:%02X", index / 256, index % 256);
      TNetworkDevice *device = MakeDevice(address, mac, Now - 100);
      device->AddClassification(MakeClassification(50, "Maker", "Phone"));
      first.Devices.AddDevice(device);
    }
    first.Inventory->Pass(Now);
    evidenceBefore = nas->GetEvidenceText();
  }
  ASSERT_EQ(Lines(folder.File("output/events.jsonl")).size(), 2002u);  // one "new" each

  TInventoryRig second(folder);
  const auto start = std::chrono::steady_clock::now();
  const size_t restored = second.Inventory->Restore(Now + 60);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("restored %zu devices in %.3f s\n", restored, seconds);
  EXPECT_EQ(restored, 2002u);
  EXPECT_LT(seconds, 1.0);
  ASSERT_EQ(second.Devices.GetDeviceCount(), 2002u);

  TNetworkDevice *nas = second.Devices.FindByMAC(TMacAddress("02:00:00:00:01:14"));
  ASSERT_NE(nas, nullptr);
  EXPECT_TRUE(nas->IsRestored());
  EXPECT_EQ(nas->GetIPAddress().ToString(), "198.18.1.20");
  EXPECT_EQ(nas->GetClass(), "NAS");
  EXPECT_EQ(nas->GetClassification(0).Score, 88);
  EXPECT_EQ(DeviceName(*nas), "nas");  // from its history, before it says its name again
  EXPECT_EQ(nas->GetFirstSeen(), Now - 600);
  // Scanned five minutes before the restart: not due again when seen now.
  EXPECT_FALSE(nas->IsDueForRescan(Now + 60));
  TNetworkDevice *plain = second.Devices.FindByIP(TIPAddress("198.18.1.30"));
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->GetMacAddress().IsSet());

  // The passes after the restart announce nothing new and keep the stored
  // evidence summary until the device is seen again.
  second.Inventory->Pass(Now + 61);
  EXPECT_EQ(Lines(folder.File("output/events.jsonl")).size(), 2002u);
  const std::vector<TStoredDevice> stored = second.Inventory->GetStore()->Load();
  bool found = false;
  for (const TStoredDevice &device : stored)
    if (device.Key == "02:00:00:00:01:14") {
      found = true;
      EXPECT_EQ(device.Evidence, evidenceBefore);
    }
  EXPECT_TRUE(found);
}

TEST(Inventory, RestoreLeavesOutPrunedAndRefusedDevices) {
  TTestFolder folder("restore-prune");
  {
    TInventoryRig first(folder);
    first.Devices.AddDevice(MakeDevice("198.18.1.1", "02:00:00:00:00:01", Now - 91 * 86400));
    first.Devices.AddDevice(MakeDevice("198.18.1.2", "02:00:00:00:00:02", Now - 89 * 86400));
    first.Devices.AddDevice(MakeDevice("203.0.113.9", "02:00:00:00:00:03", Now));
    first.Inventory->Pass(Now);
  }
  TInventoryRig second(folder);
  const size_t restored = second.Inventory->Restore(
      Now, [](const TStoredDevice &device) { return device.IPAddress.ToString().rfind("198.18.", 0) == 0; });
  EXPECT_EQ(restored, 1u);
  ASSERT_EQ(second.Devices.GetDeviceCount(), 1u);
  EXPECT_EQ(second.Devices.GetDevice(0)->GetIPAddress().ToString(), "198.18.1.2");
  // Pruned from the file; the refused one stays there for a later run.
  EXPECT_EQ(second.Inventory->GetStore()->Load().size(), 2u);
}

// The engine makes a second record when a device shows up at a new address:
// the store keeps one device per MAC, with both addresses in its history,
// and says once that the address changed.
TEST(Inventory, OneDevicePerMacWithItsAddressHistory) {
  TTestFolder folder("by-mac");
  TInventoryRig rig(folder);
  rig.Devices.AddDevice(MakeDevice("198.18.1.21", "02:00:00:00:01:14", Now - 100));
  rig.Inventory->Pass(Now - 100);
  TNetworkDevice *moved = MakeDevice("198.18.1.20", "02:00:00:00:01:14", Now);
  rig.Devices.AddDevice(moved);
  rig.Inventory->Pass(Now);

  const std::vector<TStoredDevice> stored = rig.Inventory->GetStore()->Load();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].IPAddress.ToString(), "198.18.1.20");
  EXPECT_EQ(stored[0].FirstSeen, Now - 100);
  const auto &addresses = stored[0].History.Get(TDeviceHistory::TKind::Address);
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(addresses[0], (TDeviceHistory::TEntry{"198.18.1.21", Now - 100, Now - 100}));
  EXPECT_EQ(addresses[1], (TDeviceHistory::TEntry{"198.18.1.20", Now, Now}));
  EXPECT_NE(moved->GetDetails().find("History:\nAddresses:\n  198.18.1.21  first "), std::string::npos)
      << moved->GetDetails();

  const std::vector<std::string> events = Lines(folder.File("output/events.jsonl"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find("\"kind\":\"new\""), std::string::npos) << events[0];
  EXPECT_NE(events[1].find("\"kind\":\"address\""), std::string::npos) << events[1];
  EXPECT_NE(events[1].find("\"before\":\"198.18.1.21\",\"after\":\"198.18.1.20\""), std::string::npos) << events[1];
}

// A device known by address alone that later shows its MAC moves to the MAC
// key: the address key leaves the store and no second "new" is said.
TEST(Inventory, DeviceMovesToItsMacKeyOnceLearnt) {
  TTestFolder folder("key-change");
  TInventoryRig rig(folder);
  TNetworkDevice *device = MakeDevice("198.18.1.40", nullptr, Now - 10);
  rig.Devices.AddDevice(device);
  rig.Inventory->Pass(Now - 10);
  device->SetMacAddress(TMacAddress("02:00:00:00:00:40"));
  device->MarkSeen(Now);
  rig.Inventory->Pass(Now);
  const std::vector<TStoredDevice> stored = rig.Inventory->GetStore()->Load();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Key, "02:00:00:00:00:40");
  EXPECT_EQ(stored[0].FirstSeen, Now - 10);
  EXPECT_EQ(Lines(folder.File("output/events.jsonl")).size(), 1u);
}

// A child process adds a device every 10 ms with the inventory thread
// running and is killed with SIGKILL: the store opens, passes SQLite's
// integrity check, and holds every device added more than a second before.
TEST(Inventory, KillDuringWritesLosesAtMostTheLastSecond) {
  TTestFolder folder("kill");
  int announcements[2];
  ASSERT_EQ(pipe(announcements), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(announcements[0]);
    auto rig = new TInventoryRig(folder);
    auto thread = new TInventoryThread(std::move(rig->Inventory));
    thread->Start();
    for (uint32_t index = 0; index < 2000; ++index) {
      char address[32], mac[32];
      snprintf(address, sizeof address, "198.18.%u.%u", 10 + index / 250, 1 + index % 250);
      snprintf(mac, sizeof mac, "02:00:00:02:%02X:%02X", index / 256, index % 256);
      rig->Devices.AddDevice(MakeDevice(address, mac, time(nullptr)));
      if (write(announcements[1], &index, sizeof index) != sizeof index)
        _exit(1);
      usleep(10'000);
    }
    _exit(0);
  }
  close(announcements[1]);
  std::vector<std::pair<uint32_t, std::chrono::steady_clock::time_point>> added;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  uint32_t index = 0;
  while (std::chrono::steady_clock::now() < until && read(announcements[0], &index, sizeof index) == sizeof index)
    added.emplace_back(index, std::chrono::steady_clock::now());
  const auto killed = std::chrono::steady_clock::now();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(announcements[0]);
  ASSERT_GT(added.size(), 100u);

  TDeviceStore store(folder.File("output/devices.db"));
  std::set<std::string> keys;
  for (const TStoredDevice &device : store.Load())
    keys.insert(device.Key);
  double oldestLost = 0;
  size_t lost = 0;
  for (const auto &[number, when] : added) {
    char mac[32];
    snprintf(mac, sizeof mac, "02:00:00:02:%02X:%02X", number / 256, number % 256);
    if (keys.count(mac) != 0)
      continue;
    ++lost;
    oldestLost = std::max(oldestLost, std::chrono::duration<double>(killed - when).count());
  }
  printf("%zu devices added, %zu stored, %zu lost, the oldest lost added %.3f s before the kill\n", added.size(),
         keys.size(), lost, oldestLost);
  EXPECT_LT(oldestLost, 1.0);
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(folder.File("output/devices.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt *check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}
