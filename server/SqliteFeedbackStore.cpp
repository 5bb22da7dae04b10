/*
 * Keeps votes and evidence documents in one SQLite file through two connections, Db for votes and
 * EvidenceDb for documents, each with its own mutex. The constructor opens Db, switches it to WAL,
 * checks the schema, opens EvidenceDb, and then counts the existing rows into in-memory shares.
 * Every later write updates those shares in step with its transaction. Each vote or evidence
 * operation runs through Guarded, which fails at once during an outage and turns an SQLite error
 * into one. The outage watcher calls HasRoom on Db to learn when writes succeed again.
 */
#include "server/SqliteFeedbackStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "base/SqliteStatement.h"

namespace {

using TStatement = TSqliteStatement;

// Seconds since the epoch, stored as "updated" and "received".
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

using TTransaction = TSqliteTransaction;

// The tables this service makes, with their columns in order.
struct TTableShape {
  const char *Name;
  std::vector<std::string> Columns;
};
// CreateSchema compares each existing table against these lists, names and order both, so they
// must follow the CREATE TABLE statements below.
const TTableShape Shapes[] = {
    {"engine_votes", {"signature", "engine", "trusted", "vendor", "model", "class", "confirmed", "updated"}},
    {"evidence", {"id", "signature", "device", "received", "document"}},
    {"free_space_check", {"filler"}},
};

// Comma-separated names for error messages: {"id", "device"} gives "id, device".
std::string Joined(const std::vector<std::string> &names) {
  std::string text;
  for (const auto &name : names)
    text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Only the last path component, so "/data/feedback.db" gives "feedback.db"; used in error messages
// and the outage description.
std::string FileName(const std::string &path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

sqlite3 *TSqliteFeedbackStore::Open(const std::string &path) const {
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open may still return a handle that holds the error text and must be closed; a null
    // handle means SQLite could not allocate one.
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("Cannot open feedback database " + path + ": " + message);
  }
  // Waits up to 5000 ms for the other connection's lock instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  // The byte limit becomes a page limit. With 4096-byte pages and MaxFileBytes 10,000,000,
  // max_page_count is 2441; a limit below one page still allows 1. The 4096 is used only when the
  // page size cannot be read.
  if (Limits.MaxFileBytes > 0) {
    sqlite3_stmt *pageSize = nullptr;
    int64_t bytes = 4096;
    if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &pageSize, nullptr) == SQLITE_OK &&
        sqlite3_step(pageSize) == SQLITE_ROW)
      bytes = sqlite3_column_int64(pageSize, 0);
    sqlite3_finalize(pageSize);
    const std::string pages =
        "PRAGMA max_page_count = " + std::to_string(std::max<int64_t>(1, Limits.MaxFileBytes / bytes));
    sqlite3_exec(db, pages.c_str(), nullptr, nullptr, nullptr);
  }
  return db;
}

TSqliteFeedbackStore::TSqliteFeedbackStore(const std::string &path, TStoreLimits limits, TStoreOutage::TLog log)
    : TFeedbackStore(limits), Path(path) {
  // Db is opened alone first. journal_mode=WAL is stored in the file, so EvidenceDb, opened later,
  // also uses WAL; synchronous is per connection and is therefore set on each.
  Db = Open(path);
  try {
    // WAL: the evidence connection writes while the votes connection reads.
    Execute(Db, "PRAGMA journal_mode=WAL");
    Execute(Db, "PRAGMA synchronous=NORMAL");
    // The tables must exist and match before ReadShares queries them.
    CreateSchema();
    EvidenceDb = Open(path);
    Execute(EvidenceDb, "PRAGMA synchronous=NORMAL");
    ReadShares();
  } catch (...) {
    sqlite3_close(Db);
    sqlite3_close(EvidenceDb);
    throw;
  }
  // Created last, once both connections work: its watcher thread starts at once and may call
  // HasRoom, which uses Db.
  Outage = std::make_unique<TStoreOutage>(
      "SQLite " + FileName(path), [this](std::string &problem) { return HasRoom(problem); }, std::move(log));
}

TSqliteFeedbackStore::~TSqliteFeedbackStore() {
  Outage.reset();  // its thread uses the connection
  // Cached statements are finalized before the connections close, because sqlite3_close will not
  // close a connection that still has unfinalized statements.
  sqlite3_finalize(AnswersQuery);
  sqlite3_finalize(VoteQuery);
  sqlite3_close(EvidenceDb);
  sqlite3_close(Db);
}

// Any error becomes a runtime_error carrying SQLite's message, which Guarded turns into an outage.
void TSqliteFeedbackStore::Execute(sqlite3 *db, const char *sql) {
  char *error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("SQLite: " + message);
  }
}

void TSqliteFeedbackStore::CreateSchema() {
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
  Execute(Db, "CREATE TABLE IF NOT EXISTS free_space_check (filler BLOB NOT NULL)");
  // "IF NOT EXISTS" keeps whatever has the name: a file made by something
  // else would start, then fail every classification it touches.
  const std::string file = FileName(Path);
  // A missing name gives an empty type, and a view or index of that name gives its own type; both
  // are refused. Columns must have the same names in the same order, so an added column is refused
  // too.
  for (const auto &shape : Shapes) {
    TStatement kind(Db, "SELECT type FROM sqlite_master WHERE name = ?1");
    kind.Bind(1, std::string(shape.Name));
    const std::string type = kind.Step() ? kind.Text(0) : "";
    if (type != "table")
      throw std::runtime_error("The feedback database " + file + " was not made by this service: " + shape.Name +
                               " is a " + type + ", not a table");
    TStatement info(Db, (std::string("PRAGMA table_info(") + shape.Name + ")").c_str());
    std::vector<std::string> columns;
    while (info.Step())
      columns.push_back(info.Text(1));
    if (columns != shape.Columns)
      throw std::runtime_error("The feedback database " + file + " was not made by this service: " + shape.Name +
                               " has the columns (" + Joined(columns) + "), not (" + Joined(shape.Columns) + ")");
  }
  // The oldest votes and documents of one engine go first when its share is full.
  Execute(Db, "CREATE INDEX IF NOT EXISTS engine_votes_by_engine ON engine_votes (engine, updated)");
  // Both indexes serve the victim queries: DropOldestVote orders an engine's votes by updated, and
  // dropOldest orders an engine's documents by id.
  Execute(Db, "CREATE INDEX IF NOT EXISTS evidence_by_engine ON evidence (device, id)");
}

void TSqliteFeedbackStore::ReadShares() {
  TStatement signatures(Db, "SELECT DISTINCT signature FROM engine_votes");
  while (signatures.Step())
    VotedSignatures.insert(signatures.Text(0));
  // Lengths are taken of the values cast to BLOB, so they count bytes, as std::string::size does
  // in Vote, and not characters.
  TStatement votes(Db,
                   "SELECT engine, COUNT(*), TOTAL(LENGTH(CAST(vendor AS BLOB)) + LENGTH(CAST(model AS BLOB))"
                   " + LENGTH(CAST(class AS BLOB))) FROM engine_votes GROUP BY engine");
  while (votes.Step()) {
    const TShare share{votes.Int(1), votes.Int(2)};
    VoteShares[votes.Text(0)] = share;
    AllVoteShare.Count += share.Count;
    AllVoteShare.Bytes += share.Bytes;
  }
  // Read through EvidenceDb, the connection that later writes this table.
  TStatement documents(EvidenceDb,
                       "SELECT device, COUNT(*), TOTAL(LENGTH(CAST(document AS BLOB))) FROM evidence GROUP BY device");
  while (documents.Step()) {
    const TShare share{documents.Int(1), documents.Int(2)};
    EvidenceShares[documents.Text(0)] = share;
    AllEvidence.Count += share.Count;
    AllEvidence.Bytes += share.Bytes;
  }
}

// ThrowIfOut runs before work, so during an outage no SQLite call is made.
template <typename Work>
void TSqliteFeedbackStore::Guarded(Work &&work) const {
  Outage->ThrowIfOut();
  try {
    work();
  } catch (const TStoreUnavailable &) {
    throw;
  } catch (const std::runtime_error &e) {
    throw Outage->Lost(e.what());
  }
}

// Runs on the outage watcher's thread, so it takes Lock like every other user of Db.
bool TSqliteFeedbackStore::HasRoom(std::string &problem) {
  // Pages taken and given back stay in the file: the next votes use them.
  try {
    std::lock_guard<std::mutex> hold(Lock);
    // Clears any row left behind by an earlier check that failed after its insert.
    Execute(Db, "DELETE FROM free_space_check");
    TTransaction transaction(Db);
    // The 64 KiB row must fit under max_page_count and on the disk. When either is full, the
    // insert or the commit throws and the message goes to problem.
    Execute(Db, "INSERT INTO free_space_check (filler) VALUES (zeroblob(65536))");
    transaction.Commit();
    Execute(Db, "DELETE FROM free_space_check");
    return true;
  } catch (const std::runtime_error &e) {
    problem = e.what();
    return false;
  }
}

// Picks the vote with the smallest updated, with ties broken by signature, and skips keep so the
// vote being written never drops itself. It lowers only the share passed in; the caller adjusts
// the total. It runs inside Vote's transaction.
bool TSqliteFeedbackStore::DropOldestVote(const std::string &engine, const std::string &keep, TShare &share) {
  TStatement oldest(Db,
                    "SELECT signature, LENGTH(CAST(vendor AS BLOB)) + LENGTH(CAST(model AS BLOB))"
                    " + LENGTH(CAST(class AS BLOB)) FROM engine_votes"
                    " WHERE engine = ?1 AND signature <> ?2 ORDER BY updated, signature LIMIT 1");
  oldest.Bind(1, engine).Bind(2, keep);
  if (!oldest.Step())
    return false;
  TStatement remove(Db, "DELETE FROM engine_votes WHERE signature = ?1 AND engine = ?2");
  remove.Bind(1, oldest.Text(0)).Bind(2, engine);
  remove.Step();
  --share.Count;
  share.Bytes -= oldest.Int(1);
  return true;
}

// Shares are changed on copies and stored only after Commit, so a throw or an early return leaves
// VoteShares and AllVoteShare as they were.
void TSqliteFeedbackStore::Vote(const TVote &vote) {
  Guarded([&] {
    std::lock_guard<std::mutex> hold(Lock);
    // Counted before the write: a write that fails half-way at worst costs a
    // query later, never hides a vote.
    VotedSignatures.insert(vote.Signature);
    TTransaction transaction(Db);
    TStatement current(Db, "SELECT vendor, model, class FROM engine_votes WHERE signature = ?1 AND engine = ?2");
    current.Bind(1, vote.Signature).Bind(2, vote.Engine);
    const bool exists = current.Step();
    const std::string oldVendor = exists ? current.Text(0) : "";
    const std::string oldModel = exists ? current.Text(1) : "";
    const int64_t oldBytes =
        exists ? static_cast<int64_t>(oldVendor.size() + oldModel.size() + current.Text(2).size()) : 0;
    // operator[] adds a zero share for an engine that has no votes yet.
    TShare share = VoteShares[vote.Engine];
    TShare all = AllVoteShare;
    // With the same vendor and model the row stays, and only its flags, time and class change;
    // confirmed can only rise. Example: a stored vote of 4+2+6 = 12 bytes with a new 3-byte class
    // becomes 9 bytes, so both shares fall by 3. An empty class keeps the stored class and its
    // bytes.
    if (exists && oldVendor == vote.Vendor && oldModel == vote.Model) {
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
      const int64_t newBytes = vote.Class.empty()
                                   ? oldBytes
                                   : static_cast<int64_t>(vote.Vendor.size() + vote.Model.size() + vote.Class.size());
      share.Bytes += newBytes - oldBytes;
      all.Bytes += newBytes - oldBytes;
    } else {
      // All votes taken: a new one is not kept.
      if (!exists && all.Count >= Limits.MaxVotes)
        return;
      const int64_t newBytes = VoteBytes(vote);
      // The engine's own oldest votes make room within its share.
      while (share.Count + (exists ? 0 : 1) > Limits.MaxVotesPerEngine ||
             share.Bytes - oldBytes + newBytes > Limits.MaxVoteBytesPerEngine) {
        const TShare before = share;
        if (!DropOldestVote(vote.Engine, vote.Signature, share))
          break;
        // The total falls by exactly what DropOldestVote took from the engine's share.
        all.Count -= before.Count - share.Count;
        all.Bytes -= before.Bytes - share.Bytes;
      }
      // Overwrites any row with the same signature and engine, so confirmed is reset to this
      // vote's value.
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
      const int64_t added = exists ? 0 : 1;
      share.Count += added;
      share.Bytes += newBytes - oldBytes;
      all.Count += added;
      all.Bytes += newBytes - oldBytes;
    }
    transaction.Commit();
    VoteShares[vote.Engine] = share;
    AllVoteShare = all;
  });
}

// Groups the signature's votes by trust, vendor and model. engines counts the votes in a group,
// and confirmations adds 1 per vote plus 1 per confirmed vote: three votes with two confirmed give
// 3 and 5. Trusted groups come first, then the larger ones. MAX(class) picks one class per group.
std::vector<TLearnedAnswer> TSqliteFeedbackStore::Answers(const std::string &signature) const {
  std::vector<TLearnedAnswer> answers;
  Guarded([&] {
    std::lock_guard<std::mutex> hold(Lock);
    // A signature that was never voted on returns empty without a query.
    if (!VotedSignatures.contains(signature))
      return;
    TStatement query(Db,
                     "SELECT vendor, model, MAX(class), COUNT(*) AS engines, SUM(1 + confirmed) AS confirmations,"
                     " trusted"
                     " FROM engine_votes WHERE signature = ?1 GROUP BY trusted, vendor, model"
                     " ORDER BY trusted DESC, engines DESC, confirmations DESC",
                     AnswersQuery);
    query.Bind(1, signature);
    while (query.Step())
      answers.push_back({query.Text(0), query.Text(1), query.Text(2), static_cast<int>(query.Int(3)),
                         static_cast<int>(query.Int(4)), 0, query.Int(5) != 0});
  });
  return answers;
}

std::optional<TLearnedAnswer> TSqliteFeedbackStore::StoredVote(const std::string &signature,
                                                               const std::string &engine) const {
  std::optional<TLearnedAnswer> vote;
  Guarded([&] {
    std::lock_guard<std::mutex> hold(Lock);
    if (!VotedSignatures.contains(signature))
      return;
    TStatement query(Db,
                     "SELECT vendor, model, class, confirmed, trusted FROM engine_votes"
                     " WHERE signature = ?1 AND engine = ?2",
                     VoteQuery);
    query.Bind(1, signature).Bind(2, engine);
    // One stored vote is reported as a single answer whose confirmations are 1 plus its confirmed
    // flag.
    if (query.Step())
      vote = TLearnedAnswer{query.Text(0),    query.Text(1), query.Text(2), 1, 1 + static_cast<int>(query.Int(3)), 1,
                            query.Int(4) != 0};
  });
  return vote;
}

// Runs entirely on EvidenceDb under EvidenceLock, so storing a document never waits on Lock or Db.
void TSqliteFeedbackStore::KeepEvidence(const std::string &signature, const std::string &engine,
                                        const std::string &document) {
  Guarded([&] {
    std::lock_guard<std::mutex> hold(EvidenceLock);
    TTransaction transaction(EvidenceDb);
    TStatement insert(EvidenceDb,
                      "INSERT INTO evidence (signature, device, received, document) VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, signature).Bind(2, engine).Bind(3, Now()).Bind(4, document);
    insert.Step();
    // The new row's id, which dropOldest must never pick.
    const int64_t kept = sqlite3_last_insert_rowid(EvidenceDb);
    const auto size = static_cast<int64_t>(document.size());
    // The counts include the new document before the limits are checked. Example: with
    // MaxDocumentsPerEngine 50 and 50 stored, mine.Count becomes 51, so one oldest document of
    // this engine goes.
    TShare mine = EvidenceShares[engine];
    TShare all = AllEvidence;
    mine.Count += 1;
    mine.Bytes += size;
    all.Count += 1;
    all.Bytes += size;
    // The engine's oldest document (never the one just kept) goes.
    const auto dropOldest = [&] {
      TStatement oldest(EvidenceDb,
                        "SELECT id, LENGTH(CAST(document AS BLOB)) FROM evidence WHERE device = ?1 AND id <> ?2"
                        " ORDER BY id LIMIT 1");
      oldest.Bind(1, engine).Bind(2, kept);
      if (!oldest.Step())
        return false;
      TStatement remove(EvidenceDb, "DELETE FROM evidence WHERE id = ?1");
      remove.Bind(1, oldest.Int(0));
      remove.Step();
      // A dropped document leaves both the engine's counts and the total.
      for (TShare *share : {&mine, &all}) {
        share->Count -= 1;
        share->Bytes -= oldest.Int(1);
      }
      return true;
    };
    // Over its share or over the total, an engine loses its own oldest
    // documents, never another's; when it has none left to lose, the new
    // one is not kept.
    while (mine.Count > Limits.MaxDocumentsPerEngine || mine.Bytes > Limits.MaxDocumentBytesPerEngine ||
           all.Count > Limits.MaxDocuments || all.Bytes > Limits.MaxStoredBytes) {
      // Returning before Commit discards the insert and every drop, and the in-memory shares stay
      // untouched.
      if (!dropOldest())
        return;  // rolled back
    }
    transaction.Commit();
    EvidenceShares[engine] = mine;
    AllEvidence = all;
  });
}

// Read under EvidenceLock because KeepEvidence replaces AllEvidence under it.
int64_t TSqliteFeedbackStore::StoredEvidenceCount() const {
  std::lock_guard<std::mutex> hold(EvidenceLock);
  return AllEvidence.Count;
}

int64_t TSqliteFeedbackStore::StoredEvidenceBytes() const {
  std::lock_guard<std::mutex> hold(EvidenceLock);
  return AllEvidence.Bytes;
}

// Uses find rather than operator[], so asking about an unknown engine adds no entry and returns a
// zero share.
TShare TSqliteFeedbackStore::VotesOf(const std::string &engine) const {
  std::lock_guard<std::mutex> hold(Lock);
  const auto found = VoteShares.find(engine);
  return found == VoteShares.end() ? TShare{} : found->second;
}

TShare TSqliteFeedbackStore::AllVotes() const {
  std::lock_guard<std::mutex> hold(Lock);
  return AllVoteShare;
}

TShare TSqliteFeedbackStore::EvidenceOf(const std::string &engine) const {
  std::lock_guard<std::mutex> hold(EvidenceLock);
  const auto found = EvidenceShares.find(engine);
  return found == EvidenceShares.end() ? TShare{} : found->second;
}

TStoreStatus TSqliteFeedbackStore::GetStatus() const { return Outage->GetStatus(); }
