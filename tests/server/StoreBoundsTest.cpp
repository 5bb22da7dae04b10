// What the feedback store keeps is bounded per engine and in all, so that
// one engine cannot fill it or push out another's learning; a store that
// cannot write leaves the rules answering; a database whose tables are not
// the service's own is refused at start. Against the SQLite file and a
// PostgreSQL database alike (the full disk: SQLite's file limit).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <thread>

#include "ServiceTestSupport.h"
#include "StoreTestSupport.h"

namespace {

TRequester Engine(int number) { return TRequester{"engine-" + std::to_string(number)}; }

// A device of its own kind (its own signature) per number.
TEvidence Device(int number, const std::string &extra = "") {
  return BoxEvidence(number, "tcp_port port=\"" + std::to_string(10000 + number) + "\" | value=\"open\"\n" + extra);
}

// The same with the engine's statement of what it is.
TEvidence Stated(int number, const std::string &model) {
  return Device(number, "actual_vendor | value=\"Acme\"\nactual_model | value=\"" + model + "\"\n");
}

class StoreBoundsTest : public TStoreTest {
 protected:
  // Rows of a table that belong to an engine, counted in the database
  // itself (not by the store's own bookkeeping).
  int64_t RowsOf(const std::string &table, const std::string &column, const std::string &engine) const {
    const std::string query = "SELECT COUNT(*) FROM " + table + " WHERE " + column + " = ";
    if (GetParam() == EStoreKind::PostgreSQL)
      return TPostgresConnection(Connection).Execute((query + "$1").c_str(), {engine}).Int(0, 0);
    sqlite3 *db = nullptr;
    sqlite3_stmt *statement = nullptr;
    int64_t rows = -1;
    if (sqlite3_open(Database.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, (query + "?1").c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, engine.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW)
        rows = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }
};

}  // namespace

TEST_P(StoreBoundsTest, VotesAreBoundedPerEngineAndInAll) {
  TServiceSettings settings = Settings();
  settings.StoreLimits.MaxVotesPerEngine = 10;
  settings.StoreLimits.MaxVoteBytesPerEngine = 1000;
  settings.StoreLimits.MaxVotes = 25;
  TClassificationService service(settings);
  const TFeedbackStore &store = service.GetStore();
  // Another engine's votes, first.
  for (int device = 0; device < 5; ++device)
    service.ClassifyDevice(Stated(500 + device, "Box"), Engine(2));
  // Thirty statements with a 200 KB model: texts cut, the engine's share
  // kept by its own oldest votes going.
  const std::string huge(200 * 1024, 'm');
  for (int device = 0; device < 30; ++device)
    service.ClassifyDevice(Stated(device, huge), Engine(1));
  const TShare mine = store.VotesOf("engine-1");
  std::printf("  engine-1 keeps %lld votes, %lld bytes\n", static_cast<long long>(mine.Count),
              static_cast<long long>(mine.Bytes));
  EXPECT_GT(mine.Count, 0);
  EXPECT_LE(mine.Count, 10);
  EXPECT_EQ(RowsOf("engine_votes", "engine", "engine-1"), mine.Count);
  EXPECT_LE(mine.Bytes, 1000);
  // Its newest statement is its answer, cut.
  const auto answer = service.ClassifyDevice(Device(29), Engine(1));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front().Model, std::string(store.GetLimits().MaxTextBytes, 'm'));
  EXPECT_EQ(store.VotesOf("engine-2").Count, 5);
  EXPECT_EQ(RowsOf("engine_votes", "engine", "engine-2"), 5);

  // Every vote taken: new ones are not kept, nobody's are pushed out.
  for (int engine = 3; engine <= 5; ++engine)
    for (int device = 0; device < 10; ++device)
      service.ClassifyDevice(Stated(100 * engine + device, "Box"), Engine(engine));
  EXPECT_LE(store.AllVotes().Count, 25);
  EXPECT_EQ(store.VotesOf("engine-2").Count, 5);
  EXPECT_EQ(store.VotesOf("engine-1").Count, mine.Count);
}

TEST_P(StoreBoundsTest, OneEngineCannotPushOutAnothersEvidence) {
  TServiceSettings settings = Settings();
  settings.StoreLimits.MaxDocumentsPerEngine = 20;
  settings.StoreLimits.MaxDocuments = 30;
  TClassificationService service(settings);
  const TFeedbackStore &store = service.GetStore();
  for (int device = 0; device < 20; ++device)
    service.SubmitEvidence(BoxEvidence(device), Engine(2));
  for (int device = 0; device < 200; ++device)
    service.SubmitEvidence(BoxEvidence(device), Engine(1));
  std::printf("  engine-2 keeps %lld of its 20 documents, engine-1 %lld of 200\n",
              static_cast<long long>(store.EvidenceOf("engine-2").Count),
              static_cast<long long>(store.EvidenceOf("engine-1").Count));
  EXPECT_EQ(store.EvidenceOf("engine-2").Count, 20);
  EXPECT_EQ(store.EvidenceOf("engine-1").Count, 10);
  EXPECT_EQ(store.StoredEvidenceCount(), 30);
  EXPECT_EQ(RowsOf("evidence", "device", "engine-2"), 20);
  EXPECT_EQ(RowsOf("evidence", "device", "engine-1"), 10);
  // Per engine, by bytes too.
  settings.StoreLimits.MaxDocumentsPerEngine = 1000;
  settings.StoreLimits.MaxDocuments = 1000;
  settings.StoreLimits.MaxDocumentBytesPerEngine = 5000;
  TClassificationService bytes(settings);
  for (int device = 0; device < 50; ++device)
    bytes.SubmitEvidence(BoxEvidence(device), Engine(3));
  const TShare kept = bytes.GetStore().EvidenceOf("engine-3");
  EXPECT_GT(kept.Count, 0);
  EXPECT_LE(kept.Bytes, 5000);
  EXPECT_EQ(bytes.GetStore().EvidenceOf("engine-2").Count, 20);
}

TEST_P(StoreBoundsTest, TablesNotMadeByTheServiceAreRefusedAtStart) {
  const std::pair<const char *, const char *> cases[] = {
      {"CREATE VIEW engine_votes AS SELECT 1 AS signature", "engine_votes is a view"},
      {"CREATE TABLE engine_votes (signature TEXT, engine TEXT)", "engine_votes has the columns (signature, engine)"},
  };
  for (const auto &[statement, problem] : cases) {
    if (GetParam() == EStoreKind::PostgreSQL) {
      Connection = FreshPostgresDatabase();
      TPostgresConnection(Connection).Execute(statement);
    } else {
      std::filesystem::remove(Database);
      sqlite3 *db = nullptr;
      ASSERT_EQ(sqlite3_open(Database.c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    try {
      TClassificationService service(Settings());
      ADD_FAILURE() << "started on a database where " << problem;
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(problem), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("not made by this service"), std::string::npos) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreBoundsTest, ::testing::Values(EStoreKind::SQLite, EStoreKind::PostgreSQL),
                         StoreName);

// A full disk (here the file's size limit): classifications that carry a
// statement are answered from the rules, the outage is logged and shown,
// and learning resumes once there is room again.
TEST(FullDiskTest, StatementsAreAnsweredFromTheRulesWhileTheStoreCannotWrite) {
  TScratchDir dir;
  TServiceSettings settings = OwnRulesSettings(dir.File("feedback.db"));
  settings.StoreLimits.MaxFileBytes = 128 * 1024;
  std::mutex lock;
  std::vector<std::string> log;
  settings.StoreLog = [&](const std::string &line) {
    std::lock_guard<std::mutex> hold(lock);
    log.push_back(line);
  };
  TClassificationService service(settings);
  EXPECT_EQ(service.GetStoreStatus().Store, "SQLite feedback.db");  // the file's name, not its path
  service.ClassifyDevice(Stated(0, "Box 0"), Engine(1));
  ASSERT_EQ(service.ClassifyDevice(Device(0), Engine(1)).front().Model, "Box 0");  // learned
  int device = 1;
  for (; device < 5000 && service.GetStoreStatus().Available; ++device) {
    std::vector<TCandidate> answer;
    ASSERT_NO_THROW(answer = service.ClassifyDevice(Stated(device, "Box " + std::to_string(device)), Engine(1)))
        << "statement " << device;
    ASSERT_FALSE(answer.empty());
  }
  const TStoreStatus out = service.GetStoreStatus();
  std::printf("  the file was full after %d statements: %s\n", device, out.Problem.c_str());
  ASSERT_FALSE(out.Available);
  EXPECT_NE(out.Problem.find("full"), std::string::npos) << out.Problem;
  EXPECT_EQ(out.Outages, 1);
  // Answered from the rules alone meanwhile.
  ASSERT_NO_THROW(service.ClassifyDevice(Stated(device + 1, "Box"), Engine(1)));
  const auto during = service.ClassifyDevice(Device(0), Engine(1));
  ASSERT_FALSE(during.empty());
  EXPECT_NE(during.front().Model, "Box 0");
  EXPECT_THROW(service.SubmitEvidence(BoxEvidence(1), Engine(1)), TStoreUnavailable);
  {
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].find("feedback database unavailable (SQLite feedback.db): SQLite: database or disk is full; "
                          "answering from the rules alone"),
              0u)
        << log[0];
  }
  // Room again: the votes go (the file keeps their pages for new ones).
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("feedback.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  EXPECT_EQ(sqlite3_exec(db, "DELETE FROM engine_votes", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!service.GetStoreStatus().Available && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(service.GetStoreStatus().Available);
  {
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].find("feedback database available again (SQLite feedback.db) after "), 0u) << log[1];
  }
  service.ClassifyDevice(Stated(7, "Learned"), Engine(1));
  EXPECT_EQ(service.ClassifyDevice(Device(7), Engine(1)).front().Model, "Learned");
}
