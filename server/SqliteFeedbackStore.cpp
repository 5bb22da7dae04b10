#include "server/SqliteFeedbackStore.h"

#include <sqlite3.h>

#include <ctime>
#include <stdexcept>
#include <vector>

namespace {

// A prepared statement that finalises itself, or one kept prepared in a
// slot of the store and made ready for its next use (reset) instead: the
// queries asked on every classification cost more to parse than to run.
class TStatement {
 public:
  TStatement(sqlite3 *db, const char *sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &Stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
  }
  // Prepares into the slot when it is empty; the caller holds the lock
  // that guards the slot for as long as this object lives.
  TStatement(sqlite3 *db, const char *sql, sqlite3_stmt *&slot) : Kept(true) {
    if (slot == nullptr && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
    Stmt = slot;
  }
  ~TStatement() {
    if (!Kept) {
      sqlite3_finalize(Stmt);
      return;
    }
    sqlite3_reset(Stmt);
    sqlite3_clear_bindings(Stmt);
  }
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
  bool Kept = false;
};

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

sqlite3 *TSqliteFeedbackStore::Open(const std::string &path) {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("Cannot open feedback database " + path + ": " + message);
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

TSqliteFeedbackStore::TSqliteFeedbackStore(const std::string &path) : Path(path) {
  Db = Open(path);
  try {
    // WAL: the evidence connection writes while the votes connection reads.
    Execute(Db, "PRAGMA journal_mode=WAL");
    Execute(Db, "PRAGMA synchronous=NORMAL");
    // One vote per engine and signature. (Older databases also hold a
    // "votes" table of votes per claimed hardware address: no longer read.)
    Execute(Db,
            "CREATE TABLE IF NOT EXISTS engine_votes ("
            " signature TEXT NOT NULL, engine TEXT NOT NULL, trusted INTEGER NOT NULL,"
            " vendor TEXT NOT NULL, model TEXT NOT NULL, class TEXT NOT NULL,"
            " confirmed INTEGER NOT NULL, updated INTEGER NOT NULL,"
            " PRIMARY KEY (signature, engine))");
    Execute(Db,
            "CREATE TABLE IF NOT EXISTS evidence ("
            " id INTEGER PRIMARY KEY AUTOINCREMENT, signature TEXT NOT NULL, device TEXT NOT NULL,"
            " received INTEGER NOT NULL, document TEXT NOT NULL)");
    ReadVotedSignatures();
    EvidenceDb = Open(path);
    Execute(EvidenceDb, "PRAGMA synchronous=NORMAL");
    TStatement total(EvidenceDb, "SELECT TOTAL(LENGTH(CAST(document AS BLOB))), COUNT(*) FROM evidence");
    total.Step();
    StoredBytes = total.Int(0);
    StoredCount = total.Int(1);
  } catch (...) {
    sqlite3_close(Db);
    sqlite3_close(EvidenceDb);
    throw;
  }
}

TSqliteFeedbackStore::~TSqliteFeedbackStore() {
  sqlite3_finalize(AnswersQuery);
  sqlite3_finalize(VoteQuery);
  sqlite3_close(EvidenceDb);
  sqlite3_close(Db);
}

void TSqliteFeedbackStore::Execute(sqlite3 *db, const char *sql) {
  char *error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("SQLite: " + message);
  }
}

void TSqliteFeedbackStore::ReadVotedSignatures() {
  TStatement query(Db, "SELECT DISTINCT signature FROM engine_votes");
  while (query.Step())
    VotedSignatures.insert(query.Text(0));
}

void TSqliteFeedbackStore::Vote(const TVote &vote) {
  std::lock_guard<std::mutex> hold(Lock);
  // Counted before the write: a write that fails half-way at worst costs a
  // query later, never hides a vote.
  VotedSignatures.insert(vote.Signature);
  TStatement current(Db, "SELECT vendor, model FROM engine_votes WHERE signature = ?1 AND engine = ?2");
  current.Bind(1, vote.Signature).Bind(2, vote.Engine);
  if (current.Step() && current.Text(0) == vote.Vendor && current.Text(1) == vote.Model) {
    TStatement update(Db,
                      "UPDATE engine_votes SET confirmed = MAX(confirmed, ?1), updated = ?2, trusted = ?3,"
                      " class = CASE WHEN ?4 = '' THEN class ELSE ?4 END"
                      " WHERE signature = ?5 AND engine = ?6");
    update.Bind(1, int64_t{vote.Confirmation ? 1 : 0})
        .Bind(2, Now())
        .Bind(3, int64_t{vote.Trusted ? 1 : 0})
        .Bind(4, vote.Class)
        .Bind(5, vote.Signature)
        .Bind(6, vote.Engine);
    update.Step();
    return;
  }
  TStatement replace(Db,
                     "INSERT OR REPLACE INTO engine_votes"
                     " (signature, engine, trusted, vendor, model, class, confirmed, updated)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  replace.Bind(1, vote.Signature)
      .Bind(2, vote.Engine)
      .Bind(3, int64_t{vote.Trusted ? 1 : 0})
      .Bind(4, vote.Vendor)
      .Bind(5, vote.Model)
      .Bind(6, vote.Class)
      .Bind(7, int64_t{vote.Confirmation ? 1 : 0})
      .Bind(8, Now());
  replace.Step();
}

std::vector<TLearnedAnswer> TSqliteFeedbackStore::Answers(const std::string &signature) const {
  std::lock_guard<std::mutex> hold(Lock);
  if (!VotedSignatures.contains(signature))
    return {};
  TStatement query(Db,
                   "SELECT vendor, model, MAX(class), COUNT(*) AS engines, SUM(1 + confirmed) AS confirmations,"
                   " trusted"
                   " FROM engine_votes WHERE signature = ?1 GROUP BY trusted, vendor, model"
                   " ORDER BY trusted DESC, engines DESC, confirmations DESC",
                   AnswersQuery);
  query.Bind(1, signature);
  std::vector<TLearnedAnswer> answers;
  while (query.Step())
    answers.push_back({query.Text(0), query.Text(1), query.Text(2), static_cast<int>(query.Int(3)),
                       static_cast<int>(query.Int(4)), 0, query.Int(5) != 0});
  return answers;
}

std::optional<TLearnedAnswer> TSqliteFeedbackStore::StoredVote(const std::string &signature,
                                                               const std::string &engine) const {
  std::lock_guard<std::mutex> hold(Lock);
  if (!VotedSignatures.contains(signature))
    return std::nullopt;
  TStatement query(Db,
                   "SELECT vendor, model, class, confirmed, trusted FROM engine_votes"
                   " WHERE signature = ?1 AND engine = ?2",
                   VoteQuery);
  query.Bind(1, signature).Bind(2, engine);
  if (!query.Step())
    return std::nullopt;
  return TLearnedAnswer{query.Text(0),    query.Text(1), query.Text(2), 1, 1 + static_cast<int>(query.Int(3)), 1,
                        query.Int(4) != 0};
}

void TSqliteFeedbackStore::KeepEvidence(const std::string &signature, const std::string &engine,
                                        const std::string &document) {
  const auto size = static_cast<int64_t>(document.size());
  std::lock_guard<std::mutex> hold(EvidenceLock);
  TStatement insert(EvidenceDb, "INSERT INTO evidence (signature, device, received, document) VALUES (?1, ?2, ?3, ?4)");
  insert.Bind(1, signature).Bind(2, engine).Bind(3, Now()).Bind(4, document);
  insert.Step();
  StoredBytes += size;
  ++StoredCount;
  // The oldest documents go while there are too many or too many bytes.
  while (StoredBytes > MaxStoredBytes || StoredCount > MaxStoredEvidence) {
    TStatement oldest(EvidenceDb, "SELECT id, LENGTH(CAST(document AS BLOB)) FROM evidence ORDER BY id LIMIT 1");
    if (!oldest.Step())
      break;
    TStatement remove(EvidenceDb, "DELETE FROM evidence WHERE id = ?1");
    remove.Bind(1, oldest.Int(0));
    remove.Step();
    StoredBytes -= oldest.Int(1);
    --StoredCount;
  }
}

int64_t TSqliteFeedbackStore::StoredEvidenceCount() const {
  std::lock_guard<std::mutex> hold(EvidenceLock);
  return StoredCount;
}

int64_t TSqliteFeedbackStore::StoredEvidenceBytes() const {
  std::lock_guard<std::mutex> hold(EvidenceLock);
  return StoredBytes;
}

TStoreStatus TSqliteFeedbackStore::GetStatus() const { return TStoreStatus{"SQLite " + Path, true, "", 0}; }
