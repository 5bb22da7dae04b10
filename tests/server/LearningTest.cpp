// Collaborative classification: what authenticated engines say about one
// device is learned for every device with the same evidence signature once
// a quorum of engines (or a trusted one) agrees, settled by majority of
// engines, reinforced by confirmations, and kept across restarts; the same
// with the SQLite file and with a PostgreSQL database.
#include <gtest/gtest.h>

#include "ServiceTestSupport.h"
#include "StoreTestSupport.h"
#include "server/EvidenceSignature.h"

namespace {

// Feedback builds the two evidence lines that state a device's actual vendor and model. Tests
// append them to a device's evidence as BoxEvidence's extra text, and that statement is what the
// service learns from.
const std::string Feedback(const std::string &vendor, const std::string &model) {
  return "actual_vendor | value=\"" + vendor + "\"\nactual_model | value=\"" + model + "\"\n";
}
// Correct names no vendor. It confirms whatever the service currently answers for the device, and
// the confirmation test sends it on its own.
const std::string Correct = "classification_feedback | value=\"correct\"\n";

// Only the engine name is set, so Trusted and Admin keep their defaults; tests that need either
// flag set it on a copy.
TRequester Engine(int number) { return TRequester{"engine-" + std::to_string(number)}; }

// An empty answer gives "", so the EXPECT_NE and EXPECT_TRUE checks below never index into an
// empty vector.
std::string VendorOf(const std::vector<TCandidate> &answer) { return answer.empty() ? "" : answer.front().Vendor; }

// Each TEST_P runs once per store kind, SQLite and PostgreSQL, as listed in the instantiation
// below.
class LearningTest : public TStoreTest {};

}  // namespace

// Devices 1 and 2 differ only in their own addresses and names, and the second also carries
// feedback, yet both must give the same signature so that what is learned for one applies to the
// other.
TEST(EvidenceSignatureTest, SameKindOfDeviceSameSignature) {
  const std::string first = TEvidenceSignature::Compute(BoxEvidence(1));
  EXPECT_EQ(first.size(), 64u);
  // Addresses, names and feedback are one device's own: not in the signature.
  EXPECT_EQ(TEvidenceSignature::Compute(BoxEvidence(2, Feedback("X", "Y") + Correct)), first);
  // Order of arrival does not matter.
  auto items = BoxEvidence(1).GetItems();
  std::reverse(items.begin(), items.end());
  EXPECT_EQ(TEvidenceSignature::Compute(TEvidence(items)), first);
  // Another open port is another kind of device.
  EXPECT_NE(TEvidenceSignature::Compute(BoxEvidence(1, "tcp_port port=\"22\" | value=\"open\"\n")), first);
  // Too little evidence stands for no kind of device.
  EXPECT_EQ(TEvidenceSignature::Compute(TEvidenceDocument::Parse("ip_address | value=\"198.18.0.1\"\n"
                                                                 "tcp_port port=\"80\" | value=\"open\"\n")
                                            .Evidence),
            "");
  // DeviceKey, unlike the signature, identifies the single device and not its kind.
  EXPECT_EQ(TEvidenceSignature::DeviceKey(BoxEvidence(5)), "mac:001132001005");
}

// Here three distinct engines reach the quorum. After engine 1, only engine 1's own answer
// changes. After engines 2 and 3, requests from any engine and from the anonymous requester get
// the learned answer.
TEST_P(LearningTest, FeedbackTeachesOthersOnceAQuorumOfEnginesAgrees) {
  TClassificationService service(Settings());
  const auto before = service.ClassifyDevice(BoxEvidence(2));
  // The baseline must not already give the taught vendor, or the effect of learning could not be
  // seen.
  ASSERT_TRUE(before.empty() || before.front().Vendor != "Acme");

  // One engine's statement is its own answer, nobody else's.
  service.ClassifyDevice(BoxEvidence(1, Feedback("Acme", "Box 9")), Engine(1));
  EXPECT_EQ(service.ClassifyDevice(BoxEvidence(2), Engine(1)).front().Vendor, "Acme");
  // Engine 9 and the anonymous TRequester{} both check that one engine's statement stays private;
  // streaming other.Engine names the requester that failed.
  for (const TRequester &other : {Engine(9), TRequester{}})
    EXPECT_TRUE(VendorOf(service.ClassifyDevice(BoxEvidence(2), other)) != "Acme") << other.Engine;

  // A quorum of three engines teaches everyone.
  service.ClassifyDevice(BoxEvidence(3, Feedback("Acme", "Box 9")), Engine(2));
  service.ClassifyDevice(BoxEvidence(4, Feedback("Acme", "Box 9")), Engine(3));
  const auto after = service.ClassifyDevice(BoxEvidence(2));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().Vendor, "Acme");
  EXPECT_EQ(after.front().Model, "Box 9");
  EXPECT_TRUE(after.front().Learned);
  // A learned top answer scores between 85 and 100, and the loop below checks that candidates are
  // sorted by descending score.
  EXPECT_GE(after.front().Score, 85);
  EXPECT_LE(after.front().Score, 100);
  for (size_t i = 1; i < after.size(); ++i)
    EXPECT_GE(after[i - 1].Score, after[i].Score);
}

// Only the number of distinct authenticated engines counts. Five devices from engine 1 are still
// one vote, and anonymous feedback is no vote, so the three engines 2 to 4 win three to one.
TEST_P(LearningTest, OneEngineIsOneVoteWhateverDevicesItNames) {
  TClassificationService service(Settings());
  // Five forged devices and repeats from one engine, and anonymous feedback
  // without end: no answer for anyone else.
  for (int i = 0; i < 5; ++i) {
    // Device numbers 10 to 14 are different devices with the same signature, each confirmed with
    // Correct; none of this adds a second vote for engine 1.
    service.ClassifyDevice(BoxEvidence(10 + i, Feedback("Forged", "F") + Correct), Engine(1));
    service.ClassifyDevice(BoxEvidence(20 + i, Feedback("Forged", "F") + Correct));
  }
  EXPECT_NE(VendorOf(service.ClassifyDevice(BoxEvidence(2), Engine(2))), "Forged");
  EXPECT_NE(VendorOf(service.ClassifyDevice(BoxEvidence(2))), "Forged");

  for (int engine = 2; engine <= 4; ++engine)
    service.ClassifyDevice(BoxEvidence(engine, Feedback("Other", "Thing")), Engine(engine));
  EXPECT_EQ(VendorOf(service.ClassifyDevice(BoxEvidence(5))), "Other");  // three engines against one
}

// Traced: engines 1 to 3 against engine 4 gives 3 to 1 for the first answer. Engines 1 and 2 then
// switch, giving 1 to 3 for "Other". Engines 5 and 6 then join engine 3, giving 3 to 3, and no
// candidate may be marked Learned.
TEST_P(LearningTest, DisagreementIsSettledByMajorityAndATieIsNoAnswer) {
  TClassificationService service(Settings());
  for (int engine = 1; engine <= 3; ++engine)
    service.ClassifyDevice(BoxEvidence(engine, Feedback("Acme", "Box 9")), Engine(engine));
  service.ClassifyDevice(BoxEvidence(4, Feedback("Other", "Thing")), Engine(4));
  auto answer = service.ClassifyDevice(BoxEvidence(9));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front().Vendor, "Acme");
  // Only a lower bound of 50 is checked for the contested score; the confirmation test compares
  // such a score against a later one.
  const int contested = answer.front().Score;
  EXPECT_GE(contested, 50);

  // Engines that change their minds move their one vote each.
  for (int engine = 1; engine <= 2; ++engine)
    service.ClassifyDevice(BoxEvidence(engine, Feedback("Other", "Thing")), Engine(engine));
  EXPECT_EQ(VendorOf(service.ClassifyDevice(BoxEvidence(9))), "Other");

  // Three against three: neither is learned, whichever came last.
  for (int engine = 5; engine <= 6; ++engine)
    service.ClassifyDevice(BoxEvidence(engine, Feedback("Acme", "Box 9")), Engine(engine));
  for (const auto &candidate : service.ClassifyDevice(BoxEvidence(9)))
    EXPECT_FALSE(candidate.Learned) << candidate.Vendor;
}

// A trusted engine's one statement is learned without a quorum, and four untrusted engines that
// disagree do not replace it.
TEST_P(LearningTest, ATrustedEngineTeachesAlone) {
  TClassificationService service(Settings());
  TRequester trusted = Engine(1);
  trusted.Trusted = true;
  service.ClassifyDevice(BoxEvidence(1, Feedback("Acme", "Box 9")), trusted);
  EXPECT_EQ(VendorOf(service.ClassifyDevice(BoxEvidence(9))), "Acme");
  // Untrusted engines do not outvote it.
  for (int engine = 2; engine <= 5; ++engine)
    service.ClassifyDevice(BoxEvidence(engine, Feedback("Other", "Thing")), Engine(engine));
  EXPECT_EQ(VendorOf(service.ClassifyDevice(BoxEvidence(9))), "Acme");
}

// Starting from the same 3 to 1 split, one confirmation from engine 5 raises the score. Five more
// confirmations from engine 5, on devices 6 to 10, leave it where it was.
TEST_P(LearningTest, ConfirmationReinforcesTheAnswerOncePerEngine) {
  TClassificationService service(Settings());
  for (int engine = 1; engine <= 3; ++engine)
    service.ClassifyDevice(BoxEvidence(engine, Feedback("Acme", "Box 9")), Engine(engine));
  service.ClassifyDevice(BoxEvidence(4, Feedback("Other", "Thing")), Engine(4));
  const int before = service.ClassifyDevice(BoxEvidence(9)).front().Score;
  // Engine 5 is told what the service thinks and says it is correct.
  service.ClassifyDevice(BoxEvidence(5, Correct), Engine(5));
  const auto after = service.ClassifyDevice(BoxEvidence(9));
  EXPECT_GT(after.front().Score, before);
  EXPECT_TRUE(after.front().Learned);
  // Saying so again changes nothing.
  for (int i = 0; i < 5; ++i)
    service.ClassifyDevice(BoxEvidence(6 + i, Correct), Engine(5));
  EXPECT_EQ(service.ClassifyDevice(BoxEvidence(9)).front().Score, after.front().Score);
}

TEST_P(LearningTest, LearnedAnswersSurviveARestart) {
  TRequester trusted = Engine(1);
  trusted.Trusted = true;
  {
    TClassificationService service(Settings());
    // SubmitEvidence refuses an anonymous requester with TNotPermitted; only the trusted
    // submission is stored.
    EXPECT_THROW(service.SubmitEvidence(BoxEvidence(1, Feedback("Acme", "Box 9")), TRequester{}), TNotPermitted);
    service.SubmitEvidence(BoxEvidence(1, Feedback("Acme", "Box 9")), trusted);
  }
  // A new service built from the same Settings must read the learned answer back from the store,
  // with no statement sent in this instance.
  TClassificationService restarted(Settings());
  const auto answer = restarted.ClassifyDevice(BoxEvidence(7));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front().Vendor, "Acme");
  EXPECT_EQ(answer.front().Model, "Box 9");
}

// The vendor text is written as SQL punctuation and the model holds escaped quotes. Getting the
// exact vendor back after a restart shows the store kept both as values.
TEST_P(LearningTest, FeedbackTextIsStoredAsTextNotSql) {
  const std::string hostile = "x'); DROP TABLE engine_votes; --";
  TRequester trusted = Engine(1);
  trusted.Trusted = true;
  {
    TClassificationService service(Settings());
    service.ClassifyDevice(BoxEvidence(1, Feedback(hostile, "model \\\"9\\\"")), trusted);
  }
  TClassificationService restarted(Settings());
  const auto answer = restarted.ClassifyDevice(BoxEvidence(2));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front().Vendor, hostile);
}

// A 1000-byte document is stored, and one of MaxDocumentBytes plus one is refused without changing
// the stored count or byte total.
TEST_P(LearningTest, StoredEvidenceIsCappedPerDocument) {
  const auto store = OpenStore();
  EXPECT_TRUE(store->StoreEvidence("s", "engine-1", std::string(1000, 'x')));
  EXPECT_FALSE(store->StoreEvidence("s", "engine-1", std::string(store->GetLimits().MaxDocumentBytes + 1, 'x')));
  EXPECT_EQ(store->StoredEvidenceCount(), 1);
  EXPECT_EQ(store->StoredEvidenceBytes(), 1000);
}

// With a 60 second interval, the anonymous requester and a non-admin engine are refused. An
// admin's first reload succeeds and a second one at once is refused.
TEST_P(LearningTest, ReloadIsForAdministratorsAndRateLimited) {
  auto settings = Settings();
  settings.ReloadInterval = std::chrono::seconds(60);
  TClassificationService service(settings);
  TRequester admin = Engine(1);
  admin.Admin = true;
  EXPECT_THROW(service.ReloadDatabase(TRequester{}), TNotPermitted);
  EXPECT_THROW(service.ReloadDatabase(Engine(2)), TNotPermitted);
  EXPECT_NO_THROW(service.ReloadDatabase(admin));
  EXPECT_THROW(service.ReloadDatabase(admin), TNotPermitted);  // again within the interval
}

// StoreName gives each instantiation the name of its store kind.
INSTANTIATE_TEST_SUITE_P(Stores, LearningTest, ::testing::Values(EStoreKind::SQLite, EStoreKind::PostgreSQL),
                         StoreName);

// Each registry line holds a name, "sha256:" with the token's digest, and optional flags. Lines
// starting with '#' are skipped by the parser.
TEST(EngineRegistryTest, TokensAreCheckedAgainstTheirDigests) {
  const auto registry = TEngineRegistry::Parse(
      "# engines\n"
      "site-a sha256:" +
      TEngineRegistry::Digest("secret-a") +
      "\n"
      "hq sha256:" +
      TEngineRegistry::Digest("secret-hq") + " trusted admin\n");
  const auto a = registry.Authenticate("site-a", "secret-a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Engine, "site-a");
  EXPECT_FALSE(a->Trusted);
  EXPECT_FALSE(a->Admin);
  const auto hq = registry.Authenticate("hq", "secret-hq");
  ASSERT_TRUE(hq);
  EXPECT_TRUE(hq->Trusted);
  EXPECT_TRUE(hq->Admin);
  EXPECT_FALSE(registry.Authenticate("site-a", "secret-hq"));
  EXPECT_FALSE(registry.Authenticate("nobody", "secret-a"));
  // An empty token never authenticates, even for a known engine.
  EXPECT_FALSE(registry.Authenticate("site-a", ""));
  // Each is refused: no digest prefix, a digest too short, a '/' in the name, and the unknown flag
  // "root".
  for (const char *bad : {"a b\n", "a sha256:00\n",
                          "a/b sha256:"
                          "0000000000000000000000000000000000000000000000000000000000000000\n",
                          "a sha256:0000000000000000000000000000000000000000000000000000000000000000 root\n"})
    EXPECT_THROW(TEngineRegistry::Parse(bad), std::runtime_error) << bad;
}

// Judged by the comparisons here, raising the fifth value alone raises the score. A sixth value
// above the fourth (2,2,3 against 2,2,2) lowers it.
TEST(LearnedScoreTest, AgreementRaisesDisagreementLowers) {
  const TLearnedAnswer one{"A", "M", "", 1, 1, 1};
  const TLearnedAnswer three{"A", "M", "", 3, 3, 3};
  const TLearnedAnswer confirmed{"A", "M", "", 1, 3, 1};
  const TLearnedAnswer contested{"A", "M", "", 2, 2, 3};
  EXPECT_GE(TClassificationService::LearnedScore(one), 85);
  EXPECT_GT(TClassificationService::LearnedScore(three), TClassificationService::LearnedScore(one));
  EXPECT_GT(TClassificationService::LearnedScore(confirmed), TClassificationService::LearnedScore(one));
  EXPECT_LT(TClassificationService::LearnedScore(contested),
            TClassificationService::LearnedScore({"A", "M", "", 2, 2, 2}));
  // Even very large counts stay at 99 or below, so a learned score never reaches 100.
  EXPECT_LE(TClassificationService::LearnedScore({"A", "M", "", 50, 500, 50}), 99);
}
