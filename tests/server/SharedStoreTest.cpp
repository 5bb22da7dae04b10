// Several services on one PostgreSQL database: each sees the others'
// learning on its next classification, votes taken through several
// services at once count once per engine, and a service whose database goes
// away answers from its rules, says so, and learns again once it is back.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ServiceTestSupport.h"
#include "SoapServerFixture.h"
#include "StoreTestSupport.h"
#include "server/PostgresConnection.h"

namespace {

using namespace std::chrono_literals;

std::string Feedback(const std::string &vendor, const std::string &model) {
  return "actual_vendor | value=\"" + vendor + "\"\nactual_model | value=\"" + model + "\"\n";
}
TRequester Engine(int number, bool trusted = false) { return TRequester{"engine-" + std::to_string(number), trusted}; }
std::string VendorOf(const std::vector<TCandidate> &answer) { return answer.empty() ? "" : answer.front().Vendor; }

std::string Describe(const std::vector<TCandidate> &answer) {
  std::string text;
  for (const auto &candidate : answer)
    text += candidate.Vendor + "/" + candidate.Model + "/" + candidate.Class + "/" + std::to_string(candidate.Score) +
            (candidate.Learned ? "/learned" : "") + "; ";
  return text;
}

// The lines a store logs, for a test to wait for.
class TLogLines {
 public:
  std::function<void(const std::string &)> Sink() {
    return [this](const std::string &line) {
      {
        std::lock_guard<std::mutex> hold(Lock);
        Lines += line + "\n";
      }
      Changed.notify_all();
    };
  }
  bool WaitFor(const std::string &part, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(Lock);
    return Changed.wait_for(hold, limit, [&] { return Lines.find(part) != std::string::npos; });
  }
  std::string All() {
    std::lock_guard<std::mutex> hold(Lock);
    return Lines;
  }

 private:
  std::mutex Lock;
  std::condition_variable Changed;
  std::string Lines;
};

class SharedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_POSTGRES(SharedPostgres());
    Connection = FreshPostgresDatabase();
    ASSERT_FALSE(Connection.empty());
  }
  TServiceSettings Settings() const {
    TServiceSettings settings = OwnRulesSettings(Dir.File("unused.db"));
    settings.Postgres.Connection = Connection;
    return settings;
  }

  TScratchDir Dir;
  std::string Connection;
};

}  // namespace

TEST(PostgresTextTest, TextReachesTheServerAsValidUtf8WithoutNul) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string In, Out;
  } cases[] = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA8"},  // 2, 3, 4 bytes
      {std::string("a\0b", 3), "a" + replacement + "b"},
      {"Acme\xFF", "Acme" + replacement},                                           // never a lead byte
      {"\xC3", replacement},                                                        // cut short at the end
      {"\xC3(", replacement + "("},                                                 // continuation missing
      {"\xC0\xAF", replacement + replacement},                                      // overlong "/"
      {"\xE0\x80\xAF", replacement + replacement + replacement},                    // overlong, 3 bytes
      {"\xED\xA0\x80", replacement + replacement + replacement},                    // UTF-16 surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // above U+10FFFF
  };
  for (const auto &c : cases)
    EXPECT_EQ(TPostgresConnection::ValidText(c.In), c.Out) << ::testing::PrintToString(c.In);
}

TEST(PostgresTextTest, TheStoreIsDescribedWithoutItsPassword) {
  const std::string secret = "s3cret-Pw";
  for (const std::string &connection : {"host=db.example port=5433 dbname=kv user=kelvane password=" + secret,
                                        "postgresql://kelvane:" + secret + "@db.example:5433/kv"}) {
    const std::string description = TPostgresConnection::Describe(connection);
    EXPECT_EQ(description.find(secret), std::string::npos) << description;
    EXPECT_NE(description.find("dbname=kv"), std::string::npos) << description;
    EXPECT_NE(description.find("host=db.example"), std::string::npos) << description;
    EXPECT_TRUE(TPostgresConnection::HoldsPassword(connection));
  }
  EXPECT_FALSE(TPostgresConnection::HoldsPassword("host=db dbname=kv"));
  // libpq's own complaint quotes the text it could not read: not passed on.
  try {
    TPostgresConnection::Describe("host=db password " + secret);
    ADD_FAILURE() << "a connection string that cannot be read was accepted";
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
  }
}

TEST(PostgresStartTest, AServiceWhoseDatabaseCannotBeReachedAtStartDoesNotStart) {
  TScratchDir dir;
  TServiceSettings settings = OwnRulesSettings(dir.File("unused.db"));
  settings.Postgres.Connection = "host=" + dir.File("") + " dbname=kv user=kelvane password=never-shown";
  try {
    TClassificationService service(settings);
    ADD_FAILURE() << "started without its database";
  } catch (const std::runtime_error &e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("feedback database"), std::string::npos) << message;
    EXPECT_EQ(message.find("never-shown"), std::string::npos) << message;
  }
}

TEST_F(SharedStoreTest, EachServiceSeesTheOthersLearningOnItsNextClassification) {
  TClassificationService first(Settings());
  TClassificationService second(Settings());
  const auto rulesOnly = second.ClassifyDevice(BoxEvidence(2));
  ASSERT_NE(VendorOf(rulesOnly), "Acme");

  // An engine's own statement, made through one service, is its answer
  // through the other at once; nobody else's until a quorum agrees.
  first.ClassifyDevice(BoxEvidence(1, Feedback("Acme", "Box 9")), Engine(1));
  EXPECT_EQ(VendorOf(second.ClassifyDevice(BoxEvidence(2), Engine(1))), "Acme");
  EXPECT_NE(VendorOf(second.ClassifyDevice(BoxEvidence(2), Engine(9))), "Acme");
  second.ClassifyDevice(BoxEvidence(3, Feedback("Acme", "Box 9")), Engine(2));
  first.ClassifyDevice(BoxEvidence(4, Feedback("Acme", "Box 9")), Engine(3));
  for (auto *service : {&first, &second}) {
    const auto answer = service->ClassifyDevice(BoxEvidence(5));
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.front().Vendor, "Acme");
    EXPECT_TRUE(answer.front().Learned);
  }

  // The same three engines correct it through the second service: the
  // first answers the correction next time (no answer is cached there).
  for (int engine = 1; engine <= 3; ++engine)
    second.ClassifyDevice(BoxEvidence(engine, Feedback("Other", "Thing")), Engine(engine));
  EXPECT_EQ(VendorOf(first.ClassifyDevice(BoxEvidence(5))), "Other");

  // Evidence kept through either service counts against the one cap.
  TPostgresFeedbackStore one(Settings().Postgres), other(Settings().Postgres);
  EXPECT_TRUE(one.StoreEvidence("sig", "engine-1", std::string(100, 'a')));
  EXPECT_TRUE(other.StoreEvidence("sig", "engine-2", std::string(50, 'b')));
  EXPECT_EQ(one.StoredEvidenceCount(), 2);
  EXPECT_EQ(one.StoredEvidenceBytes(), 150);
}

// A vote read and then written in two steps lets two services taking the
// same engine's vote at once collide on the key (one fails) or count it
// twice: each vote is one statement.
TEST_F(SharedStoreTest, VotesTakenThroughTwoServicesAtOnceCountOncePerEngine) {
  TPostgresFeedbackStore first(Settings().Postgres), second(Settings().Postgres);
  constexpr int Engines = 40;
  constexpr int Threads = 6;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      TFeedbackStore &store = t % 2 ? static_cast<TFeedbackStore &>(first) : second;
      for (int e = 0; e < Engines; ++e) {
        const std::string engine = "engine-" + std::to_string((e + t * 7) % Engines);
        try {
          store.RecordStatement("sig", engine, false, "Acme", "Box 9", "");
          store.RecordConfirmation("sig", engine, false, "Acme", "Box 9", "printer");
          // One engine changes its mind back and forth through both.
          if (t < 2)
            store.RecordStatement("sig", "fickle", false, t == 0 ? "Acme" : "Other", t == 0 ? "Box 9" : "Thing", "");
        } catch (const std::exception &e) {
          ++failures;
          ADD_FAILURE() << e.what();
        }
      }
    });
  for (auto &thread : threads)
    thread.join();
  EXPECT_EQ(failures, 0);
  const auto fickle = second.VoteOf("sig", "fickle");
  ASSERT_TRUE(fickle);
  EXPECT_TRUE((fickle->Vendor == "Acme" && fickle->Model == "Box 9") ||
              (fickle->Vendor == "Other" && fickle->Model == "Thing"))
      << fickle->Vendor << " " << fickle->Model;
  const auto answer = first.Lookup("sig");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Vendor, "Acme");
  EXPECT_EQ(answer->Class, "printer");
  const int fickleForAcme = fickle->Vendor == "Acme" ? 1 : 0;
  EXPECT_EQ(answer->Devices, Engines + fickleForAcme);
  EXPECT_EQ(answer->Confirmations, 2 * Engines + fickleForAcme);  // each vote confirmed once
  EXPECT_EQ(answer->TotalDevices, Engines + 1);                   // the fickle engine votes, whichever way
}

TEST_F(SharedStoreTest, TextThatIsNotUtf8IsKeptWithReplacementCharacters) {
  TPostgresFeedbackStore store(Settings().Postgres);
  store.RecordStatement("sig", "engine-1", true, "Acme\xFF", std::string("Box\0 9", 6), "");
  const auto answer = store.Lookup("sig");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Vendor, "Acme\xEF\xBF\xBD");
  EXPECT_EQ(answer->Model, "Box\xEF\xBF\xBD 9");
  EXPECT_TRUE(store.StoreEvidence("sig", "engine-1", "document \xFE"));
}

// The database is stopped under a service and started again.
TEST(StoreOutageTest, RulesAnswerDuringAnOutageAndLearningResumesAfterIt) {
  TTemporaryPostgres server;
  KV_REQUIRE_POSTGRES(server);
  const std::string database = server.NewDatabase("outage");
  ASSERT_FALSE(database.empty());
  TScratchDir dir;
  TLogLines log;
  TServiceSettings settings = OwnRulesSettings(dir.File("unused.db"));
  settings.Postgres.Connection = database + " password=never-logged";  // the server does not ask for it
  settings.Postgres.FirstRetry = 50ms;
  settings.Postgres.LongestRetry = 400ms;
  settings.Postgres.Log = log.Sink();
  TClassificationService service(settings);
  const TRequester trusted = Engine(1, true);
  // GET /status tells a load balancer (or a person) how the store is.
  TSoapServerSettings serverSettings;
  serverSettings.HttpsPort = -1;
  serverSettings.HttpPort = 0;
  serverSettings.Workers = 1;
  TSoapServer network(service, serverSettings);
  network.Start();
  const auto status = [&] {
    return soap_server_test::RawExchange(network.GetHttpPort(), "GET /status HTTP/1.1\r\nConnection: close\r\n\r\n",
                                         2s);
  };
  EXPECT_TRUE(status().starts_with("HTTP/1.1 200 OK")) << status();

  // The rules' answers, before anything is learned (a statement is evidence
  // for the rules too; an anonymous one is not learned from).
  const auto rulesOnly = service.ClassifyDevice(BoxEvidence(2));
  const auto rulesWithStatement = service.ClassifyDevice(BoxEvidence(3, Feedback("Other", "Thing")));
  service.ClassifyDevice(BoxEvidence(1, Feedback("Acme", "Box 9")), trusted);
  ASSERT_EQ(VendorOf(service.ClassifyDevice(BoxEvidence(2))), "Acme");
  EXPECT_TRUE(service.GetStoreStatus().Available);

  server.Stop();
  // Every request is answered, from the rules alone, feedback or not.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Describe(service.ClassifyDevice(BoxEvidence(2))), Describe(rulesOnly));
    EXPECT_EQ(Describe(service.ClassifyDevice(BoxEvidence(3, Feedback("Other", "Thing")), Engine(2))),
              Describe(rulesWithStatement));
  }
  // Storing evidence is refused rather than lost silently.
  EXPECT_THROW(service.SubmitEvidence(BoxEvidence(3), trusted), TStoreUnavailable);
  const TStoreStatus outage = service.GetStoreStatus();
  EXPECT_FALSE(outage.Available);
  EXPECT_EQ(outage.Outages, 1);
  EXPECT_FALSE(outage.Problem.empty());
  EXPECT_TRUE(log.WaitFor("feedback database unavailable", 5s)) << log.All();
  const std::string during = status();
  EXPECT_TRUE(during.starts_with("HTTP/1.1 503 Service Unavailable")) << during;
  EXPECT_NE(during.find("state: unavailable ("), std::string::npos) << during;
  EXPECT_NE(during.find("answering from the rules alone"), std::string::npos) << during;
  EXPECT_NE(during.find("outages since the start: 1"), std::string::npos) << during;
  EXPECT_EQ(during.find("never-logged"), std::string::npos) << during;

  ASSERT_EQ(server.Start(), "");
  ASSERT_TRUE(log.WaitFor("available again", 30s)) << log.All();
  EXPECT_TRUE(service.GetStoreStatus().Available);
  EXPECT_TRUE(status().starts_with("HTTP/1.1 200 OK")) << status();
  // What was learned before is there again, and learning goes on.
  EXPECT_EQ(VendorOf(service.ClassifyDevice(BoxEvidence(2))), "Acme");
  service.ClassifyDevice(BoxEvidence(1, Feedback("Newer", "Box 10")), trusted);
  EXPECT_EQ(VendorOf(service.ClassifyDevice(BoxEvidence(2))), "Newer");
  EXPECT_NO_THROW(service.SubmitEvidence(BoxEvidence(3), trusted));

  const std::string reported = log.All() + outage.Store + outage.Problem;
  EXPECT_EQ(reported.find("never-logged"), std::string::npos) << reported;
}
