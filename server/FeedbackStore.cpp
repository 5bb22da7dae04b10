#include "server/FeedbackStore.h"

#include <sqlite3.h>

#include <ctime>
#include <stdexcept>

namespace {

// A prepared statement that finalises itself.
class TStatement {
 public:
  TStatement(sqlite3 *db, const char *sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &Stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
  }
  ~TStatement() { sqlite3_finalize(Stmt); }
  TStatement(const TStatement &) = delete;
  TStatement &operator=(const TStatement &) = delete;

  TStatement &Bind(int index, const std::string &text) {
    sqlite3_bind_text(Stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement &Bind(int index, int64_t value) {
    sqlite3_bind_int64(Stmt, index, value);
    return *this;
  }
  bool Step() {
    const int rc = sqlite3_step(Stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(sqlite3_db_handle(Stmt)));
    return rc == SQLITE_ROW;
  }
  std::string Text(int column) const {
    const auto *text = sqlite3_column_text(Stmt, column);
    return text ? reinterpret_cast<const char *>(text) : "";
  }
  int64_t Int(int column) const { return sqlite3_column_int64(Stmt, column); }

 private:
  sqlite3_stmt *Stmt = nullptr;
};

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

TFeedbackStore::TFeedbackStore(const std::string &path) {
  if (sqlite3_open_v2(path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    const std::string message = Db ? sqlite3_errmsg(Db) : "out of memory";
    sqlite3_close(Db);
    throw std::runtime_error("Cannot open feedback database " + path + ": " + message);
  }
  sqlite3_busy_timeout(Db, 5000);
  Execute("PRAGMA journal_mode=WAL");
  Execute("PRAGMA synchronous=NORMAL");
  Execute(
      "CREATE TABLE IF NOT EXISTS votes ("
      " signature TEXT NOT NULL, device TEXT NOT NULL,"
      " vendor TEXT NOT NULL, model TEXT NOT NULL, class TEXT NOT NULL,"
      " confirmations INTEGER NOT NULL, updated INTEGER NOT NULL,"
      " PRIMARY KEY (signature, device))");
  Execute(
      "CREATE TABLE IF NOT EXISTS evidence ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, signature TEXT NOT NULL, device TEXT NOT NULL,"
      " received INTEGER NOT NULL, document TEXT NOT NULL)");
}

TFeedbackStore::~TFeedbackStore() { sqlite3_close(Db); }

void TFeedbackStore::Execute(const char *sql) const {
  char *error = nullptr;
  if (sqlite3_exec(Db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("SQLite: " + message);
  }
}

void TFeedbackStore::RecordStatement(const std::string &signature, const std::string &device, const std::string &vendor,
                                     const std::string &model, const std::string &deviceClass) {
  Vote(signature, device, vendor, model, deviceClass, false);
}

void TFeedbackStore::RecordConfirmation(const std::string &signature, const std::string &device,
                                        const std::string &vendor, const std::string &model,
                                        const std::string &deviceClass) {
  Vote(signature, device, vendor, model, deviceClass, true);
}

void TFeedbackStore::Vote(const std::string &signature, const std::string &device, const std::string &vendor,
                          const std::string &model, const std::string &deviceClass, bool confirmation) {
  if (signature.empty() || device.empty() || (vendor.empty() && model.empty()))
    return;
  std::lock_guard<std::mutex> hold(Lock);
  // The same statement repeated (the engine re-sends its evidence on every
  // classification) changes nothing; a different one replaces the vote; a
  // confirmation of the same answer adds to it.
  TStatement current(Db, "SELECT vendor, model, class, confirmations FROM votes WHERE signature = ?1 AND device = ?2");
  current.Bind(1, signature).Bind(2, device);
  if (current.Step() && current.Text(0) == vendor && current.Text(1) == model) {
    TStatement update(Db,
                      "UPDATE votes SET confirmations = confirmations + ?1, updated = ?2,"
                      " class = CASE WHEN ?3 = '' THEN class ELSE ?3 END"
                      " WHERE signature = ?4 AND device = ?5");
    update.Bind(1, int64_t{confirmation ? 1 : 0})
        .Bind(2, Now())
        .Bind(3, deviceClass)
        .Bind(4, signature)
        .Bind(5, device);
    update.Step();
    return;
  }
  TStatement replace(Db,
                     "INSERT OR REPLACE INTO votes (signature, device, vendor, model, class, confirmations, updated)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6)");
  replace.Bind(1, signature).Bind(2, device).Bind(3, vendor).Bind(4, model).Bind(5, deviceClass).Bind(6, Now());
  replace.Step();
}

std::optional<TLearnedAnswer> TFeedbackStore::Lookup(const std::string &signature) const {
  if (signature.empty())
    return std::nullopt;
  std::lock_guard<std::mutex> hold(Lock);
  TStatement query(Db,
                   "SELECT vendor, model, MAX(class), COUNT(*) AS devices, SUM(confirmations) AS confirmed,"
                   " MAX(updated) AS latest"
                   " FROM votes WHERE signature = ?1 GROUP BY vendor, model"
                   " ORDER BY devices DESC, confirmed DESC, latest DESC");
  query.Bind(1, signature);
  std::optional<TLearnedAnswer> best;
  int total = 0;
  while (query.Step()) {
    total += static_cast<int>(query.Int(3));
    if (!best)
      best = TLearnedAnswer{query.Text(0),
                            query.Text(1),
                            query.Text(2),
                            static_cast<int>(query.Int(3)),
                            static_cast<int>(query.Int(4)),
                            0};
  }
  if (best)
    best->TotalDevices = total;
  return best;
}

void TFeedbackStore::StoreEvidence(const std::string &signature, const std::string &device,
                                   const std::string &document) {
  std::lock_guard<std::mutex> hold(Lock);
  TStatement insert(Db, "INSERT INTO evidence (signature, device, received, document) VALUES (?1, ?2, ?3, ?4)");
  insert.Bind(1, signature).Bind(2, device).Bind(3, Now()).Bind(4, document);
  insert.Step();
  TStatement trim(Db, "DELETE FROM evidence WHERE id <= (SELECT MAX(id) FROM evidence) - ?1");
  trim.Bind(1, MaxStoredEvidence);
  trim.Step();
}

int64_t TFeedbackStore::StoredEvidenceCount() const {
  std::lock_guard<std::mutex> hold(Lock);
  TStatement count(Db, "SELECT COUNT(*) FROM evidence");
  count.Step();
  return count.Int(0);
}
