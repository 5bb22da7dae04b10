// The engine's device store: one SQLite file (WAL) holding every device the
// engine has known, so that a restart shows them and their classifications
// at once. Written by one thread (the inventory) in one transaction per
// batch; read once at start.
//
// The file carries its schema version (PRAGMA user_version). A file of an
// older version is migrated in place; a newer one, or a file that this
// engine did not make, is refused with a message saying what to do: the
// store never drops what it cannot read.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "store/StoredDevice.h"

struct sqlite3;

class TDeviceStore {
 public:
  static constexpr int SchemaVersion = 1;

  // Opens or creates the file (and its folder). Raises std::runtime_error
  // when the file cannot be opened, is not a database, was made by
  // something else or by a newer engine.
  explicit TDeviceStore(const std::string &path);
  ~TDeviceStore();
  TDeviceStore(const TDeviceStore &) = delete;
  TDeviceStore &operator=(const TDeviceStore &) = delete;

  // Every stored device, in order of first sighting.
  std::vector<TStoredDevice> Load() const;
  // Replaces the stored rows of each device (by key) and removes the keys
  // listed, all in one transaction. Raises std::runtime_error on failure,
  // leaving the store as it was.
  void Write(const std::vector<TStoredDevice> &devices, const std::vector<std::string> &removedKeys = {});
  // Removes the devices last seen before seenBefore; returns how many.
  size_t Prune(time_t seenBefore);

  const std::string &GetPath() const { return Path; }

 private:
  void Execute(const char *sql) const;
  int ReadVersion() const;
  void CheckOwnership(int version) const;
  void Migrate(int fromVersion);
  struct TWriteStatements;
  void WriteDevice(TWriteStatements &statements, const TStoredDevice &device);
  void RemoveDevice(TWriteStatements &statements, const std::string &key);

  std::string Path;
  sqlite3 *Db = nullptr;
};
