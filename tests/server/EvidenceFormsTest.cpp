// The service reads every form the evidence vocabulary declares: the fields
// that name rule families reach those rules (a rule file is all a new family
// needs), repeated clues count once, and a characteristic no form declares
// is passed over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/EvidenceAnalyzer.h"
#include "server/EvidenceSignature.h"
#include "server/KnowledgeBase.h"
#include "tests/common/SharedData.h"

namespace fs = std::filesystem;

namespace {

// Project classes and two rule files of families only the vocabulary names.
class EvidenceForms : public ::testing::Test {
 protected:
  // Builds a per-process rule directory holding the project's class list and two rule files, each
  // matching one field, then loads knowledge from that directory alone, so only these two families
  // can answer.
  void SetUp() override {
    KV_REQUIRE_INPUT(fs::exists(TKnowledgeSources{}.RegistryDirectory + "/oui.csv"), "ieee-data");
    fs::create_directories(Directory);
    fs::copy_file(KELVANE_RULES_DIR "/classes.txt", Directory / "classes.txt");
    // The anchored pattern's first group becomes hw.product: "md=Acme Cam X7" gives product X7,
    // while any text before "md=" or after the word fails to match.
    std::ofstream(Directory / "models.xml")
        << "<fingerprints matches=\"mdns.model\"><fingerprint pattern=\"^md=Acme Cam (\\w+)$\">"
           "<param pos=\"0\" name=\"hw.vendor\" value=\"Acme\"/><param pos=\"1\" name=\"hw.product\"/>"
           "<param pos=\"0\" name=\"hw.device\" value=\"IP Camera\"/></fingerprint></fingerprints>";
    // The "(?:^|\.)" prefix matches acmecloud.example itself or any name under it, but not a name
    // like "notacmecloud.example".
    std::ofstream(Directory / "domains.xml")
        << "<fingerprints matches=\"dns.domain\"><fingerprint pattern=\"(?:^|\\.)acmecloud\\.example$\">"
           "<param pos=\"0\" name=\"hw.vendor\" value=\"Acme\"/></fingerprint></fingerprints>";
    TKnowledgeSources sources;
    sources.RuleDirectories = {Directory.string()};
    Knowledge = TKnowledgeBase::Load(sources);
  }
  void TearDown() override { fs::remove_all(Directory); }

  std::vector<TObservation> Analyze(const TEvidence &evidence) const {
    return TEvidenceAnalyzer(*Knowledge).Analyze(evidence);
  }

  // The process id in the name keeps test processes running at once from sharing or removing each
  // other's rule files.
  fs::path Directory = fs::temp_directory_path() / ("kelvane-forms-" + std::to_string(::getpid()));
  std::shared_ptr<const TKnowledgeBase> Knowledge;
};

// A looked_up_name characteristic with no keys, only its name and a dns source.
TCharacteristic LookedUp(const std::string &name) {
  return {"looked_up_name", {}, {{"name", name}, {"source", "dns"}}};
}

}  // namespace

TEST_F(EvidenceForms, AFieldsRuleFamilyAnswersFromItsRuleFile) {
  TEvidence evidence({{"mdns",
                       {},
                       {{"role", "announce"},
                        {"service", "_rtsp._tcp"},
                        {"instance", ""},
                        {"host", ""},
                        {"model", "md=Acme Cam X7"},
                        {"txt", ""}}}});
  const auto observations = Analyze(evidence);
  // Only the model rule matches; the rtsp service and the empty fields have no rule here, so they
  // add nothing.
  ASSERT_EQ(observations.size(), 1u);
  EXPECT_EQ(observations[0].Source, "mdns.model");
  EXPECT_EQ(observations[0].Vendor, "Acme");
  EXPECT_EQ(observations[0].Model, "X7");
  EXPECT_EQ(observations[0].Class, "camera");
}

TEST_F(EvidenceForms, EscapedTextIsMatchedAsTheBytesItStandsFor) {
  // The "\x20" escapes are decoded to spaces before matching, so the anchored pattern sees
  // "md=Acme Cam Z1".
  TEvidence evidence({{"mdns", {}, {{"model", "md=Acme\\x20Cam\\x20Z1"}}}});
  const auto observations = Analyze(evidence);
  ASSERT_EQ(observations.size(), 1u);
  EXPECT_EQ(observations[0].Model, "Z1");
}

TEST_F(EvidenceForms, ManyNamesOfOneMakersCloudAreOneClue) {
  TEvidence evidence;
  // Three names fall under acmecloud.example and the fourth matches no rule, yet only one
  // observation is expected.
  for (const char *name : {"a.acmecloud.example", "b.acmecloud.example", "acmecloud.example", "time.other.example"})
    evidence.Add(LookedUp(name));
  const auto observations = Analyze(evidence);
  ASSERT_EQ(observations.size(), 1u);
  EXPECT_EQ(observations[0].Source, "dns.domain");
  EXPECT_EQ(observations[0].Vendor, "Acme");
}

TEST_F(EvidenceForms, UndeclaredCharacteristicIsPassedOver) {
  // The fields would match both rule files, but the form is undeclared, so neither the analyzer
  // nor the signature reads them.
  TEvidence evidence({{"future_form", {{"k", "v"}}, {{"model", "md=Acme Cam X7"}, {"name", "acmecloud.example"}}}});
  EXPECT_TRUE(Analyze(evidence).empty());
  EXPECT_TRUE(TEvidenceSignature::Features(evidence).empty());
}

// Signature features come from the fields the vocabulary signs: the old
// forms' features keep their names (learned answers are filed under them).
TEST(EvidenceFormSignature, DeclaredFieldsGiveTheirFeatures) {
  // Traced against the expectation: vendor_class is decoded, discovery_proto becomes cdp, the
  // version keeps its first line, the double space in the model becomes one, and host_name and
  // ip_protocol give no feature.
  TEvidence evidence(
      {{"dhcp", {}, {{"vendor_class", "udhcp\\x201.30"}, {"host_name", "x"}, {"param_request_list", "1,3"}}},
       {"discovery_proto", {}, {{"platform", "WS-C2960"}, {"version", "IOS 12.2\\nline two"}}},
       {"tcp_port", {{"port", "22"}}, {{"value", "open"}}},
       {"ip_protocol", {{"protocol", "47"}}, {{"value", "open"}}},
       {"mdns", {}, {{"service", "_hap._tcp"}, {"model", "md=Lamp  2"}}}});
  EXPECT_EQ(TEvidenceSignature::Features(evidence),
            (std::vector<std::string>{"cdp.platform=WS-C2960", "cdp.version=IOS 12.2", "dhcp.options=1,3",
                                      "dhcp.vendor=udhcp 1.30", "mdns.model=md=Lamp 2", "mdns.service=_hap._tcp",
                                      "tcp_port=22"}));
}
