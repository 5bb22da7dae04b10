#include "server/PostgresFeedbackStore.h"

#include <ctime>
#include <stdexcept>
#include <vector>

namespace {

std::string Now() { return std::to_string(static_cast<int64_t>(std::time(nullptr))); }
std::string Flag(bool value) { return value ? "1" : "0"; }

// Any number of services may start at once on one database: the schema is
// created under this lock (an arbitrary number that names it).
constexpr const char *SchemaLock = "SELECT pg_advisory_xact_lock(7316425019)";

const char *const Tables[] = {
    "CREATE TABLE IF NOT EXISTS engine_votes ("
    " signature TEXT NOT NULL, engine TEXT NOT NULL, trusted INTEGER NOT NULL,"
    " vendor TEXT NOT NULL, model TEXT NOT NULL, class TEXT NOT NULL,"
    " confirmed INTEGER NOT NULL, updated BIGINT NOT NULL,"
    " PRIMARY KEY (signature, engine))",
    "CREATE TABLE IF NOT EXISTS evidence ("
    " id BIGSERIAL PRIMARY KEY, signature TEXT NOT NULL, device TEXT NOT NULL,"
    " received BIGINT NOT NULL, document TEXT NOT NULL)",
    // One row: the number and bytes of the kept documents, updated in the
    // transaction that keeps or drops one (its row lock orders the services).
    "CREATE TABLE IF NOT EXISTS evidence_totals ("
    " one BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (one), documents BIGINT NOT NULL, bytes BIGINT NOT NULL)",
    // The same per engine (its documents and its votes).
    "CREATE TABLE IF NOT EXISTS evidence_engine_totals ("
    " engine TEXT PRIMARY KEY, documents BIGINT NOT NULL, bytes BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS engine_vote_totals ("
    " engine TEXT PRIMARY KEY, votes BIGINT NOT NULL, bytes BIGINT NOT NULL)",
};

// The tables above with their columns in order, as checked at start.
struct TTableShape {
  const char *Name;
  std::vector<std::string> Columns;
};
const TTableShape Shapes[] = {
    {"engine_votes", {"signature", "engine", "trusted", "vendor", "model", "class", "confirmed", "updated"}},
    {"evidence", {"id", "signature", "device", "received", "document"}},
    {"evidence_totals", {"one", "documents", "bytes"}},
    {"evidence_engine_totals", {"engine", "documents", "bytes"}},
    {"engine_vote_totals", {"engine", "votes", "bytes"}},
};

const char *const AfterTables[] = {
    "INSERT INTO evidence_totals (one, documents, bytes)"
    " SELECT TRUE, COUNT(*), COALESCE(SUM(octet_length(document)), 0) FROM evidence"
    " ON CONFLICT (one) DO NOTHING",
    "INSERT INTO evidence_engine_totals (engine, documents, bytes)"
    " SELECT device, COUNT(*), SUM(octet_length(document)) FROM evidence GROUP BY device"
    " ON CONFLICT (engine) DO NOTHING",
    "INSERT INTO engine_vote_totals (engine, votes, bytes)"
    " SELECT engine, COUNT(*), SUM(octet_length(vendor) + octet_length(model) + octet_length(class))"
    " FROM engine_votes GROUP BY engine ON CONFLICT (engine) DO NOTHING",
    // The oldest votes and documents of one engine go first when its share is full.
    "CREATE INDEX IF NOT EXISTS engine_votes_by_engine ON engine_votes (engine, updated)",
    "CREATE INDEX IF NOT EXISTS evidence_by_engine ON evidence (device, id)",
};

std::string Joined(const std::vector<std::string> &names) {
  std::string text;
  for (const auto &name : names)
    text += (text.empty() ? "" : ", ") + name;
  return text;
}

// "IF NOT EXISTS" keeps whatever has the name: a database made by
// something else would start, then fail every classification it touches.
void CheckTables(TPostgresConnection &connection) {
  for (const auto &shape : Shapes) {
    const TPostgresResult kind = connection.Execute(
        "SELECT c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
        " WHERE c.relname = $1 AND n.nspname = current_schema()",
        {shape.Name});
    const std::string relkind = kind.Rows() > 0 ? kind.Text(0, 0) : "";
    if (relkind != "r" && relkind != "p")
      throw std::runtime_error(std::string("the database was not made by this service: ") + shape.Name +
                               (relkind == "v" ? " is a view" : " is not a table"));
    const TPostgresResult rows = connection.Execute(
        "SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema()"
        " AND table_name = $1 ORDER BY ordinal_position",
        {shape.Name});
    std::vector<std::string> columns;
    for (int row = 0; row < rows.Rows(); ++row)
      columns.push_back(rows.Text(row, 0));
    if (columns != shape.Columns)
      throw std::runtime_error(std::string("the database was not made by this service: ") + shape.Name +
                               " has the columns (" + Joined(columns) + "), not (" + Joined(shape.Columns) + ")");
  }
}

// A transaction that is rolled back unless committed.
class TTransaction {
 public:
  explicit TTransaction(TPostgresConnection &connection) : Connection(connection) { Connection.Execute("BEGIN"); }
  ~TTransaction() {
    if (Open && !Connection.Broken()) {
      try {
        Connection.Execute("ROLLBACK");
      } catch (const TPostgresError &) {
        // The connection is checked again before its next use.
      }
    }
  }
  TTransaction(const TTransaction &) = delete;
  TTransaction &operator=(const TTransaction &) = delete;
  void Commit() {
    Connection.Execute("COMMIT");
    Open = false;
  }

 private:
  TPostgresConnection &Connection;
  bool Open = true;
};

}  // namespace

TPostgresFeedbackStore::TPostgresFeedbackStore(TPostgresSettings settings, TStoreLimits limits)
    : TFeedbackStore(limits), Pool(std::move(settings), CreateSchema) {}

void TPostgresFeedbackStore::CreateSchema(TPostgresConnection &connection) {
  TTransaction transaction(connection);
  connection.Execute(SchemaLock);
  for (const char *statement : Tables)
    connection.Execute(statement);
  CheckTables(connection);
  for (const char *statement : AfterTables)
    connection.Execute(statement);
  transaction.Commit();
}

void TPostgresFeedbackStore::Vote(const TVote &vote) {
  // The rule of TFeedbackStore in one statement: the same answer again keeps
  // the vote (confirmed once, class kept unless a new one is named); another
  // answer replaces it. The SET expressions read the row as it was.
  static const char *const upsert =
      "INSERT INTO engine_votes AS v (signature, engine, trusted, vendor, model, class, confirmed, updated)"
      " VALUES ($1, $2, $3, $4, $5, $6, $7, $8)"
      " ON CONFLICT (signature, engine) DO UPDATE SET"
      " confirmed = CASE WHEN v.vendor = EXCLUDED.vendor AND v.model = EXCLUDED.model"
      "   THEN GREATEST(v.confirmed, EXCLUDED.confirmed) ELSE EXCLUDED.confirmed END,"
      " class = CASE WHEN v.vendor = EXCLUDED.vendor AND v.model = EXCLUDED.model AND EXCLUDED.class = ''"
      "   THEN v.class ELSE EXCLUDED.class END,"
      " vendor = EXCLUDED.vendor, model = EXCLUDED.model, trusted = EXCLUDED.trusted, updated = EXCLUDED.updated"
      " RETURNING octet_length(vendor) + octet_length(model) + octet_length(class)";
  const std::vector<std::string> parameters{vote.Signature, vote.Engine, Flag(vote.Trusted),      vote.Vendor,
                                            vote.Model,     vote.Class,  Flag(vote.Confirmation), Now()};
  Pool.Run([&](TPostgresConnection &connection) {
    // The engine repeats its statement with every classification: the same
    // texts again change no share and need no more than the upsert.
    const TPostgresResult current =
        connection.Execute("SELECT vendor, model, class FROM engine_votes WHERE signature = $1 AND engine = $2",
                           {vote.Signature, vote.Engine});
    const bool exists = current.Rows() > 0;
    if (exists && current.Text(0, 0) == TPostgresConnection::ValidText(vote.Vendor) &&
        current.Text(0, 1) == TPostgresConnection::ValidText(vote.Model) &&
        (vote.Class.empty() || current.Text(0, 2) == TPostgresConnection::ValidText(vote.Class))) {
      connection.Execute(upsert, parameters);
      return;
    }
    TTransaction transaction(connection);
    // The engine's row of totals, locked: its votes through every service
    // are counted one at a time.
    const TPostgresResult mine = connection.Execute(
        "INSERT INTO engine_vote_totals AS t (engine, votes, bytes) VALUES ($1, 0, 0)"
        " ON CONFLICT (engine) DO UPDATE SET votes = t.votes RETURNING votes, bytes",
        {vote.Engine});
    TShare share{mine.Int(0, 0), mine.Int(0, 1)};
    const TPostgresResult old = connection.Execute(
        "SELECT octet_length(vendor) + octet_length(model) + octet_length(class) FROM engine_votes"
        " WHERE signature = $1 AND engine = $2",
        {vote.Signature, vote.Engine});
    const bool had = old.Rows() > 0;
    const int64_t oldBytes = had ? old.Int(0, 0) : 0;
    if (!had) {
      // All votes taken: a new one is not kept.
      const TPostgresResult all = connection.Execute("SELECT COALESCE(SUM(votes), 0) FROM engine_vote_totals");
      if (all.Int(0, 0) >= Limits.MaxVotes)
        return;
    }
    // The engine's own oldest votes make room within its share.
    while (share.Count + (had ? 0 : 1) > Limits.MaxVotesPerEngine ||
           share.Bytes - oldBytes + VoteBytes(vote) > Limits.MaxVoteBytesPerEngine) {
      const TPostgresResult dropped = connection.Execute(
          "DELETE FROM engine_votes WHERE engine = $1 AND signature = (SELECT signature FROM engine_votes"
          " WHERE engine = $1 AND signature <> $2 ORDER BY updated, signature LIMIT 1)"
          " RETURNING octet_length(vendor) + octet_length(model) + octet_length(class)",
          {vote.Engine, vote.Signature});
      if (dropped.Rows() == 0)
        break;
      --share.Count;
      share.Bytes -= dropped.Int(0, 0);
    }
    const TPostgresResult kept = connection.Execute(upsert, parameters);
    share.Count += had ? 0 : 1;
    share.Bytes += kept.Int(0, 0) - oldBytes;
    connection.Execute("UPDATE engine_vote_totals SET votes = $2, bytes = $3 WHERE engine = $1",
                       {vote.Engine, std::to_string(share.Count), std::to_string(share.Bytes)});
    transaction.Commit();
  });
}

std::vector<TLearnedAnswer> TPostgresFeedbackStore::Answers(const std::string &signature) const {
  // Classes compare byte by byte (COLLATE "C"), as SQLite compares them.
  static const char *const query =
      "SELECT vendor, model, MAX(class COLLATE \"C\"), COUNT(*) AS engines, SUM(1 + confirmed) AS confirmations,"
      " trusted"
      " FROM engine_votes WHERE signature = $1 GROUP BY trusted, vendor, model"
      " ORDER BY trusted DESC, engines DESC, confirmations DESC";
  std::vector<TLearnedAnswer> answers;
  Pool.Run([&](TPostgresConnection &connection) {
    const TPostgresResult rows = connection.Execute(query, {signature});
    for (int row = 0; row < rows.Rows(); ++row)
      answers.push_back({rows.Text(row, 0), rows.Text(row, 1), rows.Text(row, 2), static_cast<int>(rows.Int(row, 3)),
                         static_cast<int>(rows.Int(row, 4)), 0, rows.Int(row, 5) != 0});
  });
  return answers;
}

std::optional<TLearnedAnswer> TPostgresFeedbackStore::StoredVote(const std::string &signature,
                                                                 const std::string &engine) const {
  std::optional<TLearnedAnswer> vote;
  Pool.Run([&](TPostgresConnection &connection) {
    const TPostgresResult rows = connection.Execute(
        "SELECT vendor, model, class, confirmed, trusted FROM engine_votes"
        " WHERE signature = $1 AND engine = $2",
        {signature, engine});
    if (rows.Rows() > 0)
      vote = TLearnedAnswer{
          rows.Text(0, 0),    rows.Text(0, 1), rows.Text(0, 2), 1, 1 + static_cast<int>(rows.Int(0, 3)), 1,
          rows.Int(0, 4) != 0};
  });
  return vote;
}

void TPostgresFeedbackStore::KeepEvidence(const std::string &signature, const std::string &engine,
                                          const std::string &document) {
  Pool.Run([&](TPostgresConnection &connection) {
    TTransaction transaction(connection);
    const TPostgresResult kept = connection.Execute(
        "INSERT INTO evidence (signature, device, received, document) VALUES ($1, $2, $3, $4)"
        " RETURNING id, octet_length(document)",
        {signature, engine, Now(), document});
    const std::string id = kept.Text(0, 0);
    // The row of all totals first: every service keeping a document waits
    // here, so the caps hold for all of them.
    const auto shareOf = [](const TPostgresResult &row) { return TShare{row.Int(0, 0), row.Int(0, 1)}; };
    TShare totals = shareOf(connection.Execute(
        "UPDATE evidence_totals SET documents = documents + 1, bytes = bytes + $1 RETURNING documents, bytes",
        {kept.Text(0, 1)}));
    TShare mine = shareOf(connection.Execute(
        "INSERT INTO evidence_engine_totals AS t (engine, documents, bytes) VALUES ($1, 1, $2)"
        " ON CONFLICT (engine) DO UPDATE SET documents = t.documents + 1, bytes = t.bytes + EXCLUDED.bytes"
        " RETURNING documents, bytes",
        {engine, kept.Text(0, 1)}));
    // The engine's oldest document (never the one just kept) goes.
    const auto dropOldest = [&] {
      const TPostgresResult dropped = connection.Execute(
          "DELETE FROM evidence WHERE id = (SELECT MIN(id) FROM evidence WHERE device = $1 AND id <> $2)"
          " RETURNING octet_length(document)",
          {engine, id});
      if (dropped.Rows() == 0)
        return false;
      mine = shareOf(connection.Execute(
          "UPDATE evidence_engine_totals SET documents = documents - 1, bytes = bytes - $2 WHERE engine = $1"
          " RETURNING documents, bytes",
          {engine, dropped.Text(0, 0)}));
      totals = shareOf(connection.Execute(
          "UPDATE evidence_totals SET documents = documents - 1, bytes = bytes - $1 RETURNING documents, bytes",
          {dropped.Text(0, 0)}));
      return true;
    };
    // Over its share or over the total, an engine loses its own oldest
    // documents, never another's; when it has none left to lose, the new
    // one is not kept.
    while (mine.Count > Limits.MaxDocumentsPerEngine || mine.Bytes > Limits.MaxDocumentBytesPerEngine ||
           totals.Count > Limits.MaxDocuments || totals.Bytes > Limits.MaxStoredBytes) {
      if (!dropOldest())
        return;  // rolled back
    }
    transaction.Commit();
  });
}

std::pair<int64_t, int64_t> TPostgresFeedbackStore::Totals() const {
  std::pair<int64_t, int64_t> totals{0, 0};
  Pool.Run([&](TPostgresConnection &connection) {
    const TPostgresResult row = connection.Execute("SELECT documents, bytes FROM evidence_totals");
    totals = {row.Int(0, 0), row.Int(0, 1)};
  });
  return totals;
}

int64_t TPostgresFeedbackStore::StoredEvidenceCount() const { return Totals().first; }

int64_t TPostgresFeedbackStore::StoredEvidenceBytes() const { return Totals().second; }

TShare TPostgresFeedbackStore::VotesOf(const std::string &engine) const {
  TShare share;
  Pool.Run([&](TPostgresConnection &connection) {
    const TPostgresResult row =
        connection.Execute("SELECT votes, bytes FROM engine_vote_totals WHERE engine = $1", {engine});
    if (row.Rows() > 0)
      share = {row.Int(0, 0), row.Int(0, 1)};
  });
  return share;
}

TShare TPostgresFeedbackStore::AllVotes() const {
  TShare share;
  Pool.Run([&](TPostgresConnection &connection) {
    const TPostgresResult row =
        connection.Execute("SELECT COALESCE(SUM(votes), 0), COALESCE(SUM(bytes), 0) FROM engine_vote_totals");
    share = {row.Int(0, 0), row.Int(0, 1)};
  });
  return share;
}

TShare TPostgresFeedbackStore::EvidenceOf(const std::string &engine) const {
  TShare share;
  Pool.Run([&](TPostgresConnection &connection) {
    const TPostgresResult row =
        connection.Execute("SELECT documents, bytes FROM evidence_engine_totals WHERE engine = $1", {engine});
    if (row.Rows() > 0)
      share = {row.Int(0, 0), row.Int(0, 1)};
  });
  return share;
}
