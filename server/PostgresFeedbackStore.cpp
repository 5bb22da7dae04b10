#include "server/PostgresFeedbackStore.h"

#include <ctime>

namespace {

std::string Now() { return std::to_string(static_cast<int64_t>(std::time(nullptr))); }
std::string Flag(bool value) { return value ? "1" : "0"; }

// Any number of services may start at once on one database: the schema is
// created under this lock (an arbitrary number that names it).
constexpr const char *SchemaLock = "SELECT pg_advisory_xact_lock(7316425019)";

const char *const Schema[] = {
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
    "INSERT INTO evidence_totals (one, documents, bytes)"
    " SELECT TRUE, COUNT(*), COALESCE(SUM(octet_length(document)), 0) FROM evidence"
    " ON CONFLICT (one) DO NOTHING",
};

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

TPostgresFeedbackStore::TPostgresFeedbackStore(TPostgresSettings settings) : Pool(std::move(settings), CreateSchema) {}

void TPostgresFeedbackStore::CreateSchema(TPostgresConnection &connection) {
  TTransaction transaction(connection);
  connection.Execute(SchemaLock);
  for (const char *statement : Schema)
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
      " vendor = EXCLUDED.vendor, model = EXCLUDED.model, trusted = EXCLUDED.trusted, updated = EXCLUDED.updated";
  Pool.Run([&](TPostgresConnection &connection) {
    connection.Execute(upsert, {vote.Signature, vote.Engine, Flag(vote.Trusted), vote.Vendor, vote.Model, vote.Class,
                                Flag(vote.Confirmation), Now()});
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
        " RETURNING octet_length(document)",
        {signature, engine, Now(), document});
    TPostgresResult totals = connection.Execute(
        "UPDATE evidence_totals SET documents = documents + 1, bytes = bytes + $1"
        " RETURNING documents, bytes",
        {kept.Text(0, 0)});
    // The oldest documents go while there are too many or too many bytes.
    int64_t documents = totals.Int(0, 0);
    int64_t bytes = totals.Int(0, 1);
    while (documents > MaxStoredEvidence || bytes > MaxStoredBytes) {
      const TPostgresResult dropped = connection.Execute(
          "DELETE FROM evidence WHERE id = (SELECT MIN(id) FROM evidence) RETURNING octet_length(document)");
      if (dropped.Rows() == 0)
        break;
      const TPostgresResult now = connection.Execute(
          "UPDATE evidence_totals SET documents = documents - 1, bytes = bytes - $1"
          " RETURNING documents, bytes",
          {dropped.Text(0, 0)});
      documents = now.Int(0, 0);
      bytes = now.Int(0, 1);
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
