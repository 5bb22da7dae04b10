// Collaborative classification: what users say about one device is learned
// for every device with the same evidence signature, settled by majority,
// reinforced by confirmations, and kept across restarts of the service.
#include <gtest/gtest.h>

#include "ServiceTestSupport.h"
#include "server/EvidenceSignature.h"

namespace {

const std::string Feedback(const std::string &vendor, const std::string &model) {
  return "actual_vendor | value=\"" + vendor + "\"\nactual_model | value=\"" + model + "\"\n";
}
const std::string Correct = "classification_feedback | value=\"correct\"\n";

class LearningTest : public ::testing::Test {
 protected:
  TScratchDir Dir;
  std::string Database = Dir.File("feedback.db");
};

}  // namespace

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
  EXPECT_EQ(TEvidenceSignature::DeviceKey(BoxEvidence(5)), "mac:001132001005");
}

TEST_F(LearningTest, FeedbackTeachesOtherDevicesOfTheSameKind) {
  TClassificationService service(OwnRulesSettings(Database));
  const auto before = service.ClassifyDevice(BoxEvidence(2));
  ASSERT_TRUE(before.empty() || before.front().Vendor != "Acme");

  service.ClassifyDevice(BoxEvidence(1, Feedback("Acme", "Box 9")));
  const auto after = service.ClassifyDevice(BoxEvidence(2));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().Vendor, "Acme");
  EXPECT_EQ(after.front().Model, "Box 9");
  EXPECT_TRUE(after.front().Learned);
  EXPECT_GE(after.front().Score, 85);
  EXPECT_LE(after.front().Score, 100);
  for (size_t i = 1; i < after.size(); ++i)
    EXPECT_GE(after[i - 1].Score, after[i].Score);
}

TEST_F(LearningTest, RepeatedFeedbackOfOneDeviceCountsOnce) {
  TClassificationService service(OwnRulesSettings(Database));
  for (int i = 0; i < 5; ++i)  // the engine re-sends its evidence on every classification
    service.ClassifyDevice(BoxEvidence(1, Feedback("Acme", "Box 9")));
  service.ClassifyDevice(BoxEvidence(2, Feedback("Other", "Thing")));
  service.ClassifyDevice(BoxEvidence(3, Feedback("Other", "Thing")));
  const auto answer = service.ClassifyDevice(BoxEvidence(4));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front().Vendor, "Other");  // two devices against one
}

TEST_F(LearningTest, DisagreementIsSettledByMajority) {
  TClassificationService service(OwnRulesSettings(Database));
  service.ClassifyDevice(BoxEvidence(1, Feedback("Acme", "Box 9")));
  service.ClassifyDevice(BoxEvidence(2, Feedback("Acme", "Box 9")));
  service.ClassifyDevice(BoxEvidence(3, Feedback("Other", "Thing")));
  auto answer = service.ClassifyDevice(BoxEvidence(9));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front().Vendor, "Acme");
  const int contested = answer.front().Score;

  // A device that changes its mind moves its one vote.
  service.ClassifyDevice(BoxEvidence(1, Feedback("Other", "Thing")));
  answer = service.ClassifyDevice(BoxEvidence(9));
  EXPECT_EQ(answer.front().Vendor, "Other");
  EXPECT_GE(contested, 50);
}

TEST_F(LearningTest, ConfirmationReinforcesTheAnswer) {
  TClassificationService service(OwnRulesSettings(Database));
  service.ClassifyDevice(BoxEvidence(1, Feedback("Acme", "Box 9")));
  service.ClassifyDevice(BoxEvidence(2, Feedback("Other", "Thing")));
  const int before = service.ClassifyDevice(BoxEvidence(9)).front().Score;
  // Device 3 is told what the service thinks and says it is correct.
  service.ClassifyDevice(BoxEvidence(3, Correct));
  const auto after = service.ClassifyDevice(BoxEvidence(9));
  EXPECT_GT(after.front().Score, before);
  EXPECT_TRUE(after.front().Learned);
}

TEST_F(LearningTest, LearnedAnswersSurviveARestart) {
  {
    TClassificationService service(OwnRulesSettings(Database));
    service.SubmitEvidence(BoxEvidence(1, Feedback("Acme", "Box 9")));
  }
  TClassificationService restarted(OwnRulesSettings(Database));
  const auto answer = restarted.ClassifyDevice(BoxEvidence(7));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front().Vendor, "Acme");
  EXPECT_EQ(answer.front().Model, "Box 9");
}

TEST_F(LearningTest, FeedbackTextIsStoredAsTextNotSql) {
  const std::string hostile = "x'); DROP TABLE votes; --";
  {
    TClassificationService service(OwnRulesSettings(Database));
    service.ClassifyDevice(BoxEvidence(1, Feedback(hostile, "model \\\"9\\\"")));
  }
  TClassificationService restarted(OwnRulesSettings(Database));
  const auto answer = restarted.ClassifyDevice(BoxEvidence(2));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front().Vendor, hostile);
}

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
  EXPECT_LE(TClassificationService::LearnedScore({"A", "M", "", 50, 500, 50}), 99);
}
