/*
 * Keeps devices in an SQLite file across four tables keyed by device key: one row per device, its
 * ranked classification scores, their attributes, and its address and name history. The
 * constructor opens or creates the file, refuses files made by other programs or by a newer
 * schema, switches to WAL and migrates older schemas by user_version. Load reads the four tables
 * and joins them in memory by key. Write and Prune change them in one transaction, and a device is
 * always rewritten by deleting all its rows and inserting them again.
 */
#include "store/DeviceStore.h"

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <stdexcept>

#include "base/SqliteStatement.h"

namespace {

using TStatement = TSqliteStatement;

using TTransaction = TSqliteTransaction;

// Tables every versioned store must have; CheckOwnership refuses the file when any of them is
// missing.
const char *const OwnTables[] = {"devices", "classifications", "classification_attributes", "history"};

// Schema version 1, made in an empty file.
const char *const SchemaV1 =
    "CREATE TABLE devices (key TEXT PRIMARY KEY, mac TEXT NOT NULL, ip TEXT NOT NULL, name TEXT NOT NULL,"
    " class TEXT NOT NULL, local INTEGER NOT NULL, first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL,"
    " last_scan INTEGER NOT NULL, evidence TEXT NOT NULL);"
    "CREATE INDEX devices_last_seen ON devices (last_seen);"
    "CREATE TABLE classifications (key TEXT NOT NULL, rank INTEGER NOT NULL, score INTEGER NOT NULL,"
    " PRIMARY KEY (key, rank));"
    "CREATE TABLE classification_attributes (key TEXT NOT NULL, rank INTEGER NOT NULL, name TEXT NOT NULL,"
    " value TEXT NOT NULL, PRIMARY KEY (key, rank, name));"
    "CREATE TABLE history (key TEXT NOT NULL, kind TEXT NOT NULL, value TEXT NOT NULL,"
    " first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL, PRIMARY KEY (key, kind, value));";

// Migrations[n] takes a store of version n to version n + 1 (0: empty file).
// A new schema version appends its step here; older files then follow.
const char *const Migrations[] = {SchemaV1};
// Ties the step list to SchemaVersion: a new version without its step fails to compile. A file of
// version n runs Migrations[n] up to Migrations[SchemaVersion - 1].
static_assert(sizeof(Migrations) / sizeof(Migrations[0]) == TDeviceStore::SchemaVersion);

}  // namespace

// The statements of one batch, prepared once for all its devices: parsing
// them per row cost more than running them.
struct TDeviceStore::TWriteStatements {
  // All eight statements are prepared on the one connection, so a batch builds this once inside
  // its transaction.
  explicit TWriteStatements(sqlite3 *db)
      : RemoveDevice(db, "DELETE FROM devices WHERE key = ?1"),
        RemoveScores(db, "DELETE FROM classifications WHERE key = ?1"),
        RemoveAttributes(db, "DELETE FROM classification_attributes WHERE key = ?1"),
        RemoveHistory(db, "DELETE FROM history WHERE key = ?1"),
        InsertDevice(db,
                     "INSERT INTO devices (key, mac, ip, name, class, local, first_seen, last_seen, last_scan,"
                     " evidence) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
        InsertScore(db, "INSERT INTO classifications (key, rank, score) VALUES (?1, ?2, ?3)"),
        InsertAttribute(db, "INSERT INTO classification_attributes (key, rank, name, value) VALUES (?1, ?2, ?3, ?4)"),
        InsertHistory(db, "INSERT INTO history (key, kind, value, first_seen, last_seen) VALUES (?1, ?2, ?3, ?4, ?5)") {
  }
  TStatement RemoveDevice, RemoveScores, RemoveAttributes, RemoveHistory;
  TStatement InsertDevice, InsertScore, InsertAttribute, InsertHistory;
};

namespace {

// Inverse of the reading in Load, where every kind other than "address" is taken as a name.
const char *KindName(TDeviceHistory::TKind kind) { return kind == TDeviceHistory::TKind::Address ? "address" : "name"; }

// Only the last path component, e.g. "data/devices.db" gives "devices.db", for the "move ... away"
// hints.
std::string FileName(const std::string &path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

// Missing parent folders are created first; their errors are ignored, as a folder that cannot be
// made makes the open below fail.
TDeviceStore::TDeviceStore(const std::string &path) : Path(path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  if (!folder.empty())
    std::filesystem::create_directories(folder, ignored);
  // FULLMUTEX opens the connection in serialized mode, so it may be used from several threads.
  if (sqlite3_open_v2(path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // A null Db here means SQLite could not allocate a handle; any other failed open still leaves
    // a handle that must be closed.
    const std::string message = Db ? sqlite3_errmsg(Db) : "out of memory";
    sqlite3_close(Db);
    throw std::runtime_error("Cannot open the device store " + path + ": " + message);
  }
  try {
    // A statement waits up to 5 seconds for a lock held by another connection before failing as
    // busy.
    sqlite3_busy_timeout(Db, 5000);
    int version = 0;
    try {
      // A file that is not an SQLite database fails here, before anything is written to it.
      version = ReadVersion();
    } catch (const std::runtime_error &error) {
      throw std::runtime_error("The device store " + path + " cannot be read (" + error.what() +
                               "); it is left as it is: move it away or set device_store to another file.");
    }
    CheckOwnership(version);
    // WAL: a kill between two batches leaves the last committed one whole,
    // and readers (a user's sqlite3) do not block the engine's writes.
    Execute("PRAGMA journal_mode=WAL");
    Execute("PRAGMA synchronous=NORMAL");
    // An equal version needs nothing; a newer one was already refused by CheckOwnership.
    if (version < SchemaVersion)
      Migrate(version);
  } catch (...) {
    sqlite3_close(Db);
    throw;
  }
}

TDeviceStore::~TDeviceStore() { sqlite3_close(Db); }

// Runs one or more SQL statements. The message sqlite3_exec allocates is freed with sqlite3_free;
// when it gives none, the connection's last error is used.
void TDeviceStore::Execute(const char *sql) const {
  char *error = nullptr;
  if (sqlite3_exec(Db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(Db);
    sqlite3_free(error);
    throw std::runtime_error("SQLite: " + message);
  }
}

// user_version reads 0 in a new file or one never migrated; Migrate sets it.
int TDeviceStore::ReadVersion() const {
  TStatement version(Db, "PRAGMA user_version");
  return version.Step() ? static_cast<int>(version.Int(0)) : 0;
}

// A file of version 0 must be empty: tables there were made by something
// else, and writing ours beside them would hide that the setting names the
// wrong file.
void TDeviceStore::CheckOwnership(int version) const {
  const std::string file = FileName(Path);
  if (version > SchemaVersion)
    throw std::runtime_error("The device store " + Path + " has schema version " + std::to_string(version) +
                             ", made by a newer Tollard; this one reads version " + std::to_string(SchemaVersion) +
                             " and older. It is left as it is: run the newer Tollard, or move " + file + " away.");
  // Version 0 with no table at all is a new file, which Migrate fills; any table at all refuses
  // it.
  if (version == 0) {
    TStatement tables(Db, "SELECT name FROM sqlite_master WHERE type = 'table' LIMIT 1");
    if (tables.Step())
      throw std::runtime_error("The device store " + Path + " holds tables (" + tables.Text(0) +
                               ") but no device store schema version: it was not made by Tollard. It is left as it "
                               "is: set device_store to another file.");
    return;
  }
  // At version 1 or more each own table must exist with type "table"; a view with that name fails
  // too.
  for (const char *table : OwnTables) {
    TStatement kind(Db, "SELECT type FROM sqlite_master WHERE name = ?1");
    kind.Bind(1, std::string(table));
    if (!kind.Step() || kind.Text(0) != "table")
      throw std::runtime_error("The device store " + Path + " lacks its table " + table +
                               ": it is damaged or was not made by Tollard. It is left as it is: move " + file +
                               " away.");
  }
}

// All steps and the version bump share one transaction. From 0 with SchemaVersion 1: SchemaV1
// runs, then user_version becomes 1.
void TDeviceStore::Migrate(int fromVersion) {
  TTransaction transaction(Db);
  for (int version = fromVersion; version < SchemaVersion; ++version)
    Execute(Migrations[version]);
  Execute(("PRAGMA user_version = " + std::to_string(SchemaVersion)).c_str());
  transaction.Commit();
}

std::vector<TStoredDevice> TDeviceStore::Load() const {
  std::vector<TStoredDevice> devices;
  // Device key to its index in devices, so the other tables can find their device.
  std::map<std::string, size_t> positions;
  TStatement rows(Db,
                  "SELECT key, mac, ip, name, class, local, first_seen, last_seen, last_scan, evidence FROM devices"
                  " ORDER BY first_seen, key");
  while (rows.Step()) {
    TStoredDevice device;
    device.Key = rows.Text(0);
    const std::string mac = rows.Text(1);
    // An empty text stands for an unset address, matching what WriteDevice binds.
    if (!mac.empty())
      device.Mac = TMacAddress(mac);
    const std::string address = rows.Text(2);
    if (!address.empty())
      device.IPAddress = TIPAddress(address);
    device.Name = rows.Text(3);
    device.Class = rows.Text(4);
    device.Local = rows.Int(5) != 0;
    device.FirstSeen = static_cast<time_t>(rows.Int(6));
    device.LastSeen = static_cast<time_t>(rows.Int(7));
    device.LastScan = static_cast<time_t>(rows.Int(8));
    device.Evidence = rows.Text(9);
    positions[device.Key] = devices.size();
    devices.push_back(std::move(device));
  }
  // Ordered by rank, so the n-th score of a key lands at index n, as WriteDevice numbers ranks 0,
  // 1, 2…; rows whose key has no device are skipped.
  TStatement classifications(Db, "SELECT key, rank, score FROM classifications ORDER BY key, rank");
  while (classifications.Step()) {
    auto position = positions.find(classifications.Text(0));
    if (position != positions.end())
      devices[position->second].Classifications.emplace_back(static_cast<int32_t>(classifications.Int(2)),
                                                             std::map<std::string, std::string>());
  }
  // Unordered: each attribute goes to the entry its rank indexes, and ranks outside the list are
  // dropped.
  TStatement attributes(Db, "SELECT key, rank, name, value FROM classification_attributes");
  while (attributes.Step()) {
    auto position = positions.find(attributes.Text(0));
    if (position == positions.end())
      continue;
    auto &list = devices[position->second].Classifications;
    const int64_t rank = attributes.Int(1);
    if (rank >= 0 && static_cast<size_t>(rank) < list.size())
      list[static_cast<size_t>(rank)].Attributes[attributes.Text(2)] = attributes.Text(3);
  }
  // Ordered by first_seen, so each device's entries reach Restore oldest first.
  TStatement history(Db, "SELECT key, kind, value, first_seen, last_seen FROM history ORDER BY first_seen");
  while (history.Step()) {
    auto position = positions.find(history.Text(0));
    if (position == positions.end())
      continue;
    const auto kind = history.Text(1) == "address" ? TDeviceHistory::TKind::Address : TDeviceHistory::TKind::Name;
    devices[position->second].History.Restore(
        kind, {history.Text(2), static_cast<time_t>(history.Int(3)), static_cast<time_t>(history.Int(4))});
  }
  return devices;
}

void TDeviceStore::Write(const std::vector<TStoredDevice> &devices, const std::vector<std::string> &removedKeys) {
  // An empty batch opens no transaction.
  if (devices.empty() && removedKeys.empty())
    return;
  // Commit is reached only after every removal and every write has run.
  TTransaction transaction(Db);
  // Declared after the transaction, so the statements are finalized before the transaction object
  // ends.
  TWriteStatements statements(Db);
  for (const std::string &key : removedKeys)
    RemoveDevice(statements, key);
  for (const TStoredDevice &device : devices)
    WriteDevice(statements, device);
  transaction.Commit();
}

// Deletes the key's rows from all four tables; a key without rows deletes nothing and is no error.
void TDeviceStore::RemoveDevice(TWriteStatements &statements, const std::string &key) {
  for (TStatement *remove :
       {&statements.RemoveDevice, &statements.RemoveScores, &statements.RemoveAttributes, &statements.RemoveHistory})
    remove->Reset().Bind(1, key).Step();
}

void TDeviceStore::WriteDevice(TWriteStatements &statements, const TStoredDevice &device) {
  // Deleting first turns the inserts into a replacement: fewer classifications or history entries
  // than before leave no old rows behind.
  RemoveDevice(statements, device.Key);
  statements.InsertDevice.Reset()
      .Bind(1, device.Key)
      .Bind(2, device.Mac.IsSet() ? device.Mac.ToString() : std::string())
      .Bind(3, device.IPAddress.IsSet() ? device.IPAddress.ToString() : std::string())
      .Bind(4, device.Name)
      .Bind(5, device.Class)
      .Bind(6, int64_t{device.Local ? 1 : 0})
      .Bind(7, static_cast<int64_t>(device.FirstSeen))
      .Bind(8, static_cast<int64_t>(device.LastSeen))
      .Bind(9, static_cast<int64_t>(device.LastScan))
      .Bind(10, device.Evidence)
      .Step();
  // The rank is the position in Classifications, which Load uses to rebuild the order and to place
  // attributes.
  for (size_t rank = 0; rank < device.Classifications.size(); ++rank) {
    const TClassification &classification = device.Classifications[rank];
    statements.InsertScore.Reset()
        .Bind(1, device.Key)
        .Bind(2, static_cast<int64_t>(rank))
        .Bind(3, int64_t{classification.Score})
        .Step();
    for (const auto &[name, value] : classification.Attributes)
      statements.InsertAttribute.Reset()
          .Bind(1, device.Key)
          .Bind(2, static_cast<int64_t>(rank))
          .Bind(3, name)
          .Bind(4, value)
          .Step();
  }
  // Address entries are written first, then name entries.
  for (const auto kind : {TDeviceHistory::TKind::Address, TDeviceHistory::TKind::Name})
    for (const TDeviceHistory::TEntry &entry : device.History.Get(kind))
      statements.InsertHistory.Reset()
          .Bind(1, device.Key)
          .Bind(2, std::string(KindName(kind)))
          .Bind(3, entry.Value)
          .Bind(4, static_cast<int64_t>(entry.FirstSeen))
          .Bind(5, static_cast<int64_t>(entry.LastSeen))
          .Step();
}

// Removes every device whose last_seen is strictly older: with seenBefore 1000, last_seen 999 goes
// and 1000 stays. Returns how many keys were removed.
size_t TDeviceStore::Prune(time_t seenBefore) {
  TTransaction transaction(Db);
  std::vector<std::string> keys;
  TStatement stale(Db, "SELECT key FROM devices WHERE last_seen < ?1");
  stale.Bind(1, static_cast<int64_t>(seenBefore));
  // All keys are read before any deletion, so the select is finished before rows of its table are
  // deleted.
  while (stale.Step())
    keys.push_back(stale.Text(0));
  TWriteStatements statements(Db);
  for (const std::string &key : keys)
    RemoveDevice(statements, key);
  transaction.Commit();
  return keys.size();
}
