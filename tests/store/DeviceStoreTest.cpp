// The device store's file: what is written comes back whole, old devices
// are pruned, and a file it cannot own is refused and left untouched.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "store/DeviceStore.h"
#include "StoreTestSupport.h"

namespace {

TStoredDevice Stored(const std::string &address, const std::string &mac, time_t lastSeen) {
  TStoredDevice device;
  device.IPAddress = TIPAddress(address);
  if (!mac.empty())
    device.Mac = TMacAddress(mac);
  device.Key = TStoredDevice::KeyOf(device.Mac, device.IPAddress);
  device.FirstSeen = lastSeen - 100;
  device.LastSeen = lastSeen;
  device.LastScan = lastSeen - 50;
  return device;
}

void RunSql(const std::string &path, const char *sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

}  // namespace

TEST(DeviceStore, WhatIsWrittenComesBackWhole) {
  TTestFolder folder("roundtrip");
  TStoredDevice printer = Stored("198.18.1.20", "02:00:00:00:01:14", 1'800'000'000);
  printer.Name = "office-printer";
  printer.Class = "Printer";
  printer.Local = true;
  printer.Evidence = "  dhcp = host_name: office-printer\n  tcp_port = 631, 9100";
  printer.Classifications = {MakeClassification(90, "Brother", "Printer"), MakeClassification(40, "HP", "Printer")};
  printer.History.Note(TDeviceHistory::TKind::Address, "198.18.1.21", 1'799'999'000);
  printer.History.Note(TDeviceHistory::TKind::Address, "198.18.1.20", 1'800'000'000);
  printer.History.Note(TDeviceHistory::TKind::Name, "office-printer", 1'800'000'000);
  TStoredDevice noMac = Stored("198.18.1.30", "", 1'800'000'010);
  noMac.Name = "it's \"quoted\"; DROP TABLE devices";
  {
    TDeviceStore store(folder.File("output/devices.db"));  // makes its folder
    store.Write({printer, noMac});
  }
  TDeviceStore store(folder.File("output/devices.db"));
  const std::vector<TStoredDevice> loaded = store.Load();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0], printer);
  EXPECT_EQ(loaded[1], noMac);
  EXPECT_EQ(loaded[1].Key, "ip:198.18.1.30");

  // A second write of a key replaces its rows (no duplicate classification
  // or history lines), and a removed key is gone.
  printer.Classifications.resize(1);
  store.Write({printer}, {noMac.Key});
  const std::vector<TStoredDevice> again = store.Load();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], printer);
}

TEST(DeviceStore, PruneRemovesOnlyDevicesNotSeenSince) {
  TTestFolder folder("prune");
  TDeviceStore store(folder.File("devices.db"));
  store.Write({Stored("198.18.1.1", "02:00:00:00:00:01", 1000), Stored("198.18.1.2", "02:00:00:00:00:02", 5000),
               Stored("198.18.1.3", "", 999)});
  EXPECT_EQ(store.Prune(1000), 1u);
  const std::vector<TStoredDevice> left = store.Load();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].Key, "02:00:00:00:00:01");
  EXPECT_EQ(left[1].Key, "02:00:00:00:00:02");
}

// Every file the store cannot own is refused with a message naming the
// file and what to do, and is left byte for byte as it was.
TEST(DeviceStore, RefusesFilesItCannotOwnAndLeavesThemAlone) {
  struct TCase {
    const char *name;
    const char *sql;       // run on a fresh SQLite file; null: contents below
    const char *contents;  // raw bytes of a file that is no database
    const char *expected;
  };
  const TCase cases[] = {
      {"newer", "CREATE TABLE devices (key TEXT); PRAGMA user_version = 7;", nullptr,
       "has schema version 7, made by a newer Tollard; this one reads version 1"},
      {"foreign", "CREATE TABLE invoices (id INTEGER);", nullptr, "holds tables (invoices) but no device store schema"},
      {"damaged", "CREATE TABLE devices (key TEXT); PRAGMA user_version = 1;", nullptr,
       "lacks its table classifications"},
      {"not a database", nullptr, "this is a text file, not a database, and long enough to have a header......",
       "cannot be read"},
  };
  for (const TCase &test : cases) {
    SCOPED_TRACE(test.name);
    TTestFolder folder(std::string("refuse-") + test.name[0]);
    const std::string path = folder.File("devices.db");
    if (test.sql != nullptr)
      RunSql(path, test.sql);
    else
      std::ofstream(path, std::ios::binary) << test.contents;
    const std::string before = TTestFolder::Read(path);
    try {
      TDeviceStore store(path);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error &error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(test.expected), std::string::npos) << message;
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find("left as it is"), std::string::npos) << message;
    }
    EXPECT_EQ(TTestFolder::Read(path), before);
  }
}

// A file of the current version is opened as it is; an empty file (version
// 0, no tables) is given the schema and the version.
TEST(DeviceStore, EmptyFileIsGivenTheCurrentSchema) {
  TTestFolder folder("version");
  const std::string path = folder.File("devices.db");
  RunSql(path, "PRAGMA user_version = 0;");
  { TDeviceStore store(path); }
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt *version = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(version, 0), TDeviceStore::SchemaVersion);
  sqlite3_finalize(version);
  sqlite3_stmt *mode = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(mode, 0)), "wal");
  sqlite3_finalize(mode);
  sqlite3_close(db);
  TDeviceStore reopened(path);
  EXPECT_TRUE(reopened.Load().empty());
}
