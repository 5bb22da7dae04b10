// The classifier's parts on their own: registry look-ups, the client's
// escaped text, evidence documents, DHCP fingerprints, the class vocabulary
// and the way observations become ranked candidates.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/CandidateScorer.h"
#include "server/DeviceClasses.h"
#include "server/EscapedText.h"
#include "server/EvidenceAnalyzer.h"
#include "server/EvidenceDocument.h"
#include "server/KnowledgeBase.h"
#include "server/MacVendorRegistry.h"
#include "server/SatoriDhcpDatabase.h"
#include "server/TextMemo.h"
#include "tests/common/SharedData.h"

namespace fs = std::filesystem;

namespace {

// A scratch directory removed with the test.
class TScratch {
 public:
  // The name joins the process id and a per-process counter, so parallel test processes and
  // successive scratches in one process never share a directory. create_directories also makes any
  // missing parents.
  TScratch()
      : Path(fs::temp_directory_path() /
             ("kelvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(Counter++))) {
    fs::create_directories(Path);
  }
  ~TScratch() { fs::remove_all(Path); }
  // The temporary ofstream is destroyed at the end of the statement, which flushes and closes the
  // file before the path is returned. An existing file of the same name is overwritten, which the
  // vocabulary and alias tests rely on.
  fs::path Write(const std::string &name, const std::string &text) const {
    std::ofstream(Path / name) << text;
    return Path / name;
  }
  const fs::path &GetPath() const { return Path; }

 private:
  // Raised by each construction; it is never reset, so names are not reused within a process.
  static inline int Counter = 0;
  fs::path Path;
};

// The string-literal macro is joined with the file name at compile time. A malformed file throws,
// as MalformedVocabularyIsRefused shows.
TDeviceClasses ProjectClasses() {
  TDeviceClasses classes;
  classes.Load(KELVANE_RULES_DIR "/classes.txt");
  return classes;
}

}  // namespace

TEST(MacVendorRegistryTest, LongestPrefixWinsAndSpecialAddressesHaveNoVendor) {
  TScratch dir;
  // Quoted fields may hold commas, as in the organization name and address here; the header row
  // names the columns.
  dir.Write("oui.csv",
            "Registry,Assignment,Organization Name,Organization Address\n"
            "MA-L,001122,\"Acme, Inc.\",\"1 Road, Town\"\n"
            "MA-L,70B3D5,IEEE Registration Authority,x\n"
            "MA-L,AABBCC,Private,\n");
  dir.Write("mam.csv", "Registry,Assignment,Organization Name,Organization Address\nMA-M,0011223,Acme Cameras,x\n");
  dir.Write("oui36.csv", "Registry,Assignment,Organization Name,Organization Address\nMA-S,70B3D5F2F,Tiny Maker,x\n");
  TMacVendorRegistry registry;
  registry.LoadDirectory(dir.GetPath().string());
  // Worked case: 00-11-22-3F-FF-FF has the hex digits 0011223F..., so its first seven digits match
  // the 28-bit block 0011223, which beats the 24-bit 001122. Colons, dashes and no separators are
  // all accepted.
  const std::pair<const char *, const char *> cases[] = {
      {"00:11:22:01:02:03", "Acme, Inc."},    // 24-bit block
      {"00-11-22-3F-FF-FF", "Acme Cameras"},  // 28-bit block inside it
      {"001122301234", "Acme Cameras"},
      {"70:B3:D5:F2:F1:23", "Tiny Maker"},  // 36-bit block
      {"70:B3:D5:00:00:01", ""},            // the authority's own block: unknown
      {"AA:BB:CC:00:00:01", ""},            // locally administered bit
      {"02:11:22:01:02:03", ""},            // locally administered copy of Acme's prefix
      {"01:11:22:01:02:03", ""},            // group address
      {"00:11:22:01:02", ""},               // too short
      {"zz:11:22:01:02:03", ""},
  };
  // value_or turns "no vendor" into the empty text the cases expect.
  for (const auto &[mac, vendor] : cases)
    EXPECT_EQ(registry.Lookup(mac).value_or(""), vendor) << mac;
}

TEST(MacVendorRegistryTest, DebianRegistryIsReadable) {
  // Runs only where the system registry file is present. 30000 is a lower bound on its entries,
  // not an exact count.
  KV_REQUIRE_INPUT(fs::exists("/usr/share/ieee-data/oui.csv"), "ieee-data (/usr/share/ieee-data/oui.csv)");
  TMacVendorRegistry registry;
  registry.LoadDirectory("/usr/share/ieee-data");
  EXPECT_GT(registry.Size(), 30000u);
  EXPECT_NE(registry.Lookup("00:40:8C:12:34:56").value_or("").find("AXIS"), std::string::npos);
}

TEST(EscapedTextTest, UndoesTheClientsEscapes) {
  // Source literals double every backslash: "a\\r\\nb" is the five-character text a, backslash, r,
  // backslash, n, b. A \x escape needs exactly two hex digits, so \xZ1 and the cut \x4 stay as
  // written.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a\\r\\nb", "a\r\nb"},
      {"quote \\\" backslash \\\\", "quote \" backslash \\"},
      {"\\x00\\xff\\x41", std::string("\0\xff"
                                      "A",
                                      3)},
      {"\\t\\a\\b\\v\\f", "\t\a\b\v\f"},
      {"bad \\xZ1 and \\q", "bad \\xZ1 and \\q"},  // unknown escapes stay as written
      {"trailing \\", "trailing \\"},
      {"cut \\x4", "cut \\x4"},
  };
  for (const auto &[escaped, bytes] : cases)
    EXPECT_EQ(UnescapeText(escaped), bytes) << escaped;
}

TEST(EvidenceDocumentTest, ParsesParamsValuesAndExpectations) {
  // Parameters sit before the " | " and values after it. The comment line and the expect line are
  // not evidence items, which is why three items remain.
  const auto document = TEvidenceDocument::Parse(
      "# comment\n"
      "expect vendor=\"HP\" class=\"printer\"\n"
      "tcp_port port=\"9100\" | value=\"open\"\n"
      "probe technique=\"tcp\" port=\"80\" | response=\"a \\\"quoted\\\" \\r\\n text\"\n"
      "os_fingerprint\n");
  EXPECT_EQ(document.Expect.at("vendor"), "HP");
  const auto &items = document.Evidence.GetItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].ParamOr("port"), "9100");
  EXPECT_EQ(items[0].ValueOr("value"), "open");
  EXPECT_EQ(items[1].ValueOr("response"), "a \\\"quoted\\\" \\r\\n text");  // kept in escaped form
  EXPECT_TRUE(items[2].Params.empty() && items[2].Values.empty());
  // Writing and reading again gives the same evidence.
  const auto again = TEvidenceDocument::Parse(TEvidenceDocument::Write(document.Evidence));
  ASSERT_EQ(again.Evidence.GetItems().size(), 3u);
  EXPECT_EQ(again.Evidence.GetItems()[1].Values, items[1].Values);
}

TEST(EvidenceDocumentTest, MalformedLinesAreNamed) {
  // An unclosed quote, an unquoted value, and two separators on one line: each is refused with
  // runtime_error.
  for (const char *bad : {"tcp_port port=\"22 | value=\"open\"\n", "tcp_port port=22\n", "a | b=\"1\" | c=\"2\"\n"})
    EXPECT_THROW(TEvidenceDocument::Parse(bad), std::runtime_error) << bad;
}

TEST(SatoriDhcpTest, BestWeightedFingerprintWins) {
  TScratch dir;
  // Phone A has two exact option-55 tests of weight 5 and a partial vendor-code test of weight 5.
  // Box B has one option-55 test of weight 3.
  const auto file =
      dir.Write("dhcp.xml",
                "<?xml version=\"1.0\"?><DHCP><fingerprints>"
                "<fingerprint name=\"Phone A\" device_type=\"VoIP Phone\" device_vendor=\"Acme\"><dhcp_tests>"
                "<test weight=\"5\" matchtype=\"exact\" dhcptype=\"Discover\" dhcpoption55=\"1,3,6\"/>"
                "<test weight=\"5\" matchtype=\"exact\" dhcptype=\"Request\" dhcpoption55=\"1,3,6\"/>"
                "<test weight=\"5\" matchtype=\"partial\" dhcptype=\"Any\" dhcpvendorcode=\"acme-phone\"/>"
                "</dhcp_tests></fingerprint>"
                "<fingerprint name=\"Box B\" device_type=\"Printer\" device_vendor=\"Other\"><dhcp_tests>"
                "<test weight=\"3\" matchtype=\"exact\" dhcptype=\"Any\" dhcpoption55=\"1,3,6\"/>"
                "</dhcp_tests></fingerprint></fingerprints></DHCP>");
  TSatoriDhcpDatabase database;
  database.Load(file.string());
  auto matches = database.Match("1,3,6", "");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].Fingerprint->Name, "Phone A");  // weight 5 (counted once) beats 3
  EXPECT_EQ(matches[0].Weight, 5);
  // acme-phone-v2 contains acme-phone, so the partial test passes: 5 from option 55 plus 5 from
  // the vendor code gives 10.
  matches = database.Match("1,3,6", "acme-phone-v2");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].Weight, 10);
  EXPECT_TRUE(matches[0].ByVendorCode && matches[0].ByOption55);
  // "1,3" equals no exact text, and empty observations never pass any test.
  EXPECT_TRUE(database.Match("1,3", "").empty());
  EXPECT_TRUE(database.Match("", "").empty());
}

namespace {

// The answer by the plain reading of a fingerprint file: every test of every
// fingerprint tried in file order.
std::vector<TSatoriDhcpDatabase::TMatch> ScanEveryFingerprint(const TSatoriDhcpDatabase &database,
                                                              const std::string &options, const std::string &vendor) {
  // An empty observation or an empty test text never passes. An exact test needs equality; a
  // partial one needs its text inside the observation.
  const auto passes = [](const TSatoriDhcpFingerprint::TTest &test, const std::string &observed) {
    if (observed.empty() || test.Text.empty())
      return false;
    return test.Exact ? observed == test.Text : observed.find(test.Text) != std::string::npos;
  };
  std::vector<TSatoriDhcpDatabase::TMatch> best;
  int bestWeight = 0;
  // A fingerprint scores the best passing option-55 weight plus the best passing vendor-code
  // weight, so two passing tests of one kind count once. Equal best scores are all kept in file
  // order, a higher one clears the list, and a score of 0 is never listed.
  for (const auto &fingerprint : database.GetFingerprints()) {
    int option55 = 0, vendorCode = 0;
    // The conditional picks which running maximum the test updates: option55 for option-55 tests,
    // vendorCode otherwise.
    for (const auto &test : fingerprint.Tests)
      (test.Option55 ? option55 : vendorCode) = std::max(
          test.Option55 ? option55 : vendorCode, passes(test, test.Option55 ? options : vendor) ? test.Weight : 0);
    const int weight = option55 + vendorCode;
    if (weight == 0 || weight < bestWeight)
      continue;
    if (weight > bestWeight)
      best.clear();
    bestWeight = weight;
    best.push_back({&fingerprint, weight, option55 > 0, vendorCode > 0});
  }
  return best;
}

}  // namespace

// The database finds tests by their text; over the public fingerprint file
// it answers as the plain scan does, for every text the file knows (exact,
// inside a longer text for partial tests, and a fingerprint's two kinds
// together).
TEST(SatoriDhcpTest, IndexedMatchAnswersAsAPlainScan) {
  const auto path = SharedDataDirectory() / "satori" / "fingerprints" / "dhcp.xml";
  KV_REQUIRE_INPUT(std::filesystem::exists(path), "the public Satori DHCP fingerprints (" << path << ")");
  TSatoriDhcpDatabase database;
  database.Load(path.string());
  ASSERT_GT(database.Size(), 100u);
  // Besides the empty query and a vendor nothing matches, each test gets an observation it should
  // pass. Exact texts are used as they are, partial ones are wrapped in x and y so they can only
  // match by containment. Each fingerprint then gets one query that combines both kinds.
  std::vector<std::pair<std::string, std::string>> queries = {{"", ""}, {"1,3,6", "no such vendor"}};
  for (const auto &fingerprint : database.GetFingerprints()) {
    std::string options, vendor;
    for (const auto &test : fingerprint.Tests) {
      const std::string observed = test.Exact ? test.Text : "x" + test.Text + "y";
      queries.emplace_back(test.Option55 ? observed : "", test.Option55 ? "" : observed);
      (test.Option55 ? options : vendor) = observed;
    }
    queries.emplace_back(options, vendor);
  }
  size_t answered = 0;
  for (const auto &[options, vendor] : queries) {
    const auto expected = ScanEveryFingerprint(database, options, vendor);
    const auto matches = database.Match(options, vendor);
    // Sizes first, then entry by entry, so the indexed answer must also keep the file order of
    // ties.
    ASSERT_EQ(matches.size(), expected.size()) << options << " / " << vendor;
    for (size_t i = 0; i < matches.size(); ++i) {
      EXPECT_EQ(matches[i].Fingerprint, expected[i].Fingerprint) << options << " / " << vendor;
      EXPECT_EQ(matches[i].Weight, expected[i].Weight);
      EXPECT_EQ(matches[i].ByOption55, expected[i].ByOption55);
      EXPECT_EQ(matches[i].ByVendorCode, expected[i].ByVendorCode);
    }
    answered += matches.empty() ? 0 : 1;
  }
  // More than half the queries must match something; otherwise both sides could agree by answering
  // empty every time.
  EXPECT_GT(answered, queries.size() / 2);  // the queries do reach the fingerprints
}

TEST(DeviceClassesTest, VocabularyHoldsTheRequiredClasses) {
  const auto classes = ProjectClasses();
  for (const char *name : {"wifi_ap", "ap", "wifi_soho_router", "wifi_router", "bluetooth_nap", "camera"})
    EXPECT_TRUE(classes.IsClass(name)) << name;
  // Display names map to classes without regard to case, and an unknown name gives an empty
  // optional.
  EXPECT_EQ(classes.ClassOf("IP Camera").value_or(""), "camera");
  EXPECT_EQ(classes.ClassOf("ip camera").value_or(""), "camera");
  EXPECT_EQ(classes.ClassOf("printer").value_or(""), "printer");
  EXPECT_FALSE(classes.ClassOf("Toaster"));
  EXPECT_EQ(classes.Parent("wifi_soho_router").value_or(""), "router");
  // The smart-home kinds are kinds of iot; a video doorbell is a camera.
  for (const char *kind : {"smart_plug", "light", "sensor", "hub", "thermostat", "lock", "alarm", "appliance", "health",
                           "voice_assistant"})
    EXPECT_EQ(classes.Parent(kind).value_or(""), "iot") << kind;
  EXPECT_EQ(classes.ClassOf("Smart Plug").value_or(""), "smart_plug");
  EXPECT_EQ(classes.ClassOf("Video Doorbell").value_or(""), "camera");
  EXPECT_FALSE(classes.Parent("camera"));
}

TEST(DeviceClassesTest, MalformedVocabularyIsRefused) {
  TScratch dir;
  // A class line without a name, a map to a class never defined, and an unknown keyword. Each
  // rewrites the same file in the same scratch directory.
  for (const char *text : {"class\n", "map Camera = nonexistent\n", "colour red\n"}) {
    TDeviceClasses classes;
    EXPECT_THROW(classes.Load(dir.Write("classes.txt", text).string()), std::runtime_error) << text;
  }
}

class CandidateScorerTest : public ::testing::Test {
 protected:
  // Declared before Scorer, so the vocabulary is loaded when Scorer is constructed from it;
  // members are built in declaration order.
  TDeviceClasses Classes = ProjectClasses();
  TCandidateScorer Scorer{Classes};
};

TEST_F(CandidateScorerTest, AgreeingEvidenceReinforces) {
  const TObservation mac{"Acme", "", "", 0.45, "mac.vendor"};
  const TObservation banner{"Acme", "X1", "printer", 0.6, "http_header.server"};
  const auto alone = Scorer.Score({banner});
  // The MAC hint names only the vendor the banner already names. Adding it raises the top score
  // and keeps the banner's model and class.
  const auto together = Scorer.Score({banner, mac});
  ASSERT_FALSE(alone.empty());
  ASSERT_FALSE(together.empty());
  EXPECT_GT(together.front().Score, alone.front().Score);
  EXPECT_EQ(together.front().Vendor, "Acme");
  EXPECT_EQ(together.front().Model, "X1");
  EXPECT_EQ(together.front().Class, "printer");
}

TEST_F(CandidateScorerTest, ConflictingWeakEvidenceNeverOutranksStrong) {
  std::vector<TObservation> observations = {{"Strong", "", "switch", 0.8, "snmp.sys_description"}};
  for (int i = 0; i < 12; ++i)  // many weak hints, all for another answer
    observations.push_back({"Weak", "", "camera", 0.3, "tcp.port"});
  const auto candidates = Scorer.Score(observations);
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front().Vendor, "Strong");
  EXPECT_EQ(candidates.front().Class, "switch");
  // Twelve hints of 0.3 together give less support than a single hint of 0.6, so hints pile up
  // less than the strength of one better hint.
  EXPECT_LT(TCandidateScorer::Support(std::vector<double>(12, 0.3)), TCandidateScorer::Support({0.6}));
}

TEST_F(CandidateScorerTest, GeneralClassEvidenceSupportsTheSpecificClass) {
  // Router is the parent of wifi_soho_router, as the vocabulary test checks. The router hint and
  // the access point hint back the specific class rather than outranking it.
  const auto candidates = Scorer.Score({{"Acme", "", "wifi_soho_router", 0.6, "html_title"},
                                        {"", "", "router", 0.6, "udp.port"},
                                        {"", "", "wifi_ap", 0.62, "dhcp.satori"}});
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front().Class, "wifi_soho_router");
}

TEST_F(CandidateScorerTest, WeakSignsOfAKindAndItsFamilyAnswerTheKind) {
  // Every clue is weak, so the kind and the family both stay at the same
  // ceiling; the family's clue naming the vendor too must not win it back.
  const auto candidates = Scorer.Score({{"Shelly", "", "sensor", 0.405, "host.name"},
                                        {"", "", "iot", 0.27, "mac.vendor"},
                                        {"Shelly", "", "iot", 0.45, "mdns.service"}});
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front().Vendor, "Shelly");
  EXPECT_EQ(candidates.front().Class, "sensor");
  // The family alone is answered as the family.
  const auto family = Scorer.Score({{"Shelly", "", "iot", 0.45, "mdns.service"}});
  ASSERT_FALSE(family.empty());
  EXPECT_EQ(family.front().Class, "iot");
}

TEST_F(CandidateScorerTest, SmartHomeKindsAreNoRivalsOfEachOtherButOfACamera) {
  // A plug's signs beside a light's: kinds of one family, the stronger answers.
  const auto kinds = Scorer.Score({{"", "", "smart_plug", 0.45, "host.name"}, {"", "", "light", 0.4, "dns.domain"}});
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front().Class, "smart_plug");
  // A light's signs beside a camera's: rivals, neither is answered.
  const auto rivals =
      Scorer.Score({{"Acme", "", "light", 0.45, "host.name"}, {"", "", "camera", 0.45, "upnp.device_type"}});
  // Rival kinds leave every candidate without a class, whatever its score.
  for (const auto &candidate : rivals)
    EXPECT_EQ(candidate.Class, "") << candidate.Score;
}

TEST_F(CandidateScorerTest, LookedUpNamesWeighLessAgainstTheDevicesOwnSigns) {
  // A phone's own name beside an app's camera cloud: the phone.
  const auto candidates =
      Scorer.Score({{"Apple", "iPhone", "phone", 0.405, "host.name"}, {"Google", "", "camera", 0.385, "dns.domain"}});
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front().Class, "phone");
}

TEST_F(CandidateScorerTest, ScoresAreRankedAndBounded) {
  // Two identical printer hints at the top weight test the upper bound; the camera hint gives a
  // second candidate to rank.
  const auto candidates =
      Scorer.Score({{"A", "", "printer", 1.0, "x"}, {"A", "", "printer", 1.0, "y"}, {"B", "", "camera", 0.5, "z"}});
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_LE(candidates.size(), TCandidateScorer::MaxCandidates);
  for (size_t i = 0; i < candidates.size(); ++i) {
    EXPECT_GE(candidates[i].Score, 1);
    EXPECT_LE(candidates[i].Score, TCandidateScorer::MaxRuleScore);
    if (i > 0) {
      EXPECT_GE(candidates[i - 1].Score, candidates[i].Score);
    }
  }
  // No observations give no candidates.
  EXPECT_TRUE(Scorer.Score({}).empty());
}

TEST(KnowledgeBaseTest, BadRuleFileIsSkippedAndNamed) {
  TScratch dir;
  // The rule directory gets the project's vocabulary beside the rule files.
  fs::copy_file(KELVANE_RULES_DIR "/classes.txt", dir.GetPath() / "classes.txt");
  // The pattern "(" opens a group it never closes, so that rule cannot compile; it is the single
  // warning expected.
  dir.Write("broken.xml", "<fingerprints matches=\"x\"><fingerprint pattern=\"(\"/></fingerprints>");
  // Tag names inside an XML comment must not change how the file is read; its one rule is what For
  // returns below.
  dir.Write("good.xml",
            "<?xml version=\"1.0\"?>\n<!-- mentions <title> and <DHCP> in passing -->\n"
            "<fingerprints matches=\"ssh.banner\"><fingerprint pattern=\"^Acme$\">"
            "<param pos=\"0\" name=\"hw.vendor\" value=\"Acme\"/></fingerprint></fingerprints>");
  dir.Write("other.xml", "<SSH><fingerprints><fingerprint name=\"x\"/></fingerprints></SSH>");  // Satori, unused
  TKnowledgeSources sources;
  sources.RuleDirectories = {dir.GetPath().string()};
  KV_REQUIRE_INPUT(fs::exists(sources.RegistryDirectory + "/oui.csv"), "ieee-data in " << sources.RegistryDirectory);
  const auto knowledge = TKnowledgeBase::Load(sources);
  ASSERT_EQ(knowledge->GetWarnings().size(), 1u);
  EXPECT_NE(knowledge->GetWarnings()[0].find("broken.xml"), std::string::npos);
  EXPECT_EQ(knowledge->For("ssh.banner").size(), 1u);
  // A missing rule directory throws rather than becoming a warning.
  sources.RuleDirectories = {(dir.GetPath() / "missing").string()};
  EXPECT_THROW(TKnowledgeBase::Load(sources), std::runtime_error);
}

// Vendor names are remembered per knowledge base: a name asked again gets
// the answer of the alias rules, and a new knowledge base (a reload) asks
// its own rules.
TEST(KnowledgeBaseTest, CanonicalVendorsAreRememberedPerKnowledgeBase) {
  TScratch dir;
  fs::copy_file(KELVANE_RULES_DIR "/classes.txt", dir.GetPath() / "classes.txt");
  // Each call rewrites the alias rule and loads a new knowledge base from it. The C++ "\\b"
  // becomes the regex word boundary \b.
  const auto aliases = [&](const char *vendor) {
    dir.Write("vendors.xml", std::string("<fingerprints matches=\"vendor.alias\"><fingerprint pattern=\"^Acme\\b\">"
                                         "<param pos=\"0\" name=\"hw.vendor\" value=\"") +
                                 vendor + "\"/></fingerprint></fingerprints>");
    TKnowledgeSources sources;
    sources.RuleDirectories = {dir.GetPath().string()};
    return TKnowledgeBase::Load(sources);
  };
  KV_REQUIRE_INPUT(fs::exists(TKnowledgeSources{}.RegistryDirectory + "/oui.csv"), "ieee-data");
  const auto first = aliases("Acme");
  for (int round = 0; round < 2; ++round) {
    // The second round is answered from the remembered names; both rounds must agree.
    EXPECT_EQ(TEvidenceAnalyzer(*first).CanonicalVendor(" Acme Widgets Inc. "), "Acme");
    EXPECT_EQ(TEvidenceAnalyzer(*first).CanonicalVendor("Zenith Corp."), "Zenith");  // legal form dropped
  }
  // The name is remembered without its outer spaces: the spaced query above is found by the
  // trimmed key.
  EXPECT_EQ(first->GetCanonicalVendors().Find("Acme Widgets Inc.").value_or(""), "Acme");
  const auto reloaded = aliases("ACME Group");
  // The new base answers from its own rule, while the first base keeps its remembered answer, so
  // nothing is shared between the two.
  EXPECT_EQ(TEvidenceAnalyzer(*reloaded).CanonicalVendor("Acme Widgets Inc."), "ACME Group");
  EXPECT_EQ(TEvidenceAnalyzer(*first).CanonicalVendor("Acme Widgets Inc."), "Acme");
}

TEST(TextMemoTest, HoldsAtMostItsCapacityAndNoLongTexts) {
  // With capacity 2 and a length limit of 8, the third entry and the ten-character key are both
  // left out.
  TTextMemo memo(2, 8);
  memo.Remember("a", "1");
  memo.Remember("b", "2");
  // A full memo refuses new keys; nothing already kept is pushed out.
  memo.Remember("c", "3");  // full: not kept
  memo.Remember("0123456789", "long");
  EXPECT_EQ(memo.Find("a").value_or(""), "1");
  EXPECT_EQ(memo.Find("b").value_or(""), "2");
  EXPECT_FALSE(memo.Find("c"));
  EXPECT_FALSE(memo.Find("0123456789"));
  memo.Remember("a", "other");  // the first answer stays
  EXPECT_EQ(memo.Find("a").value_or(""), "1");
}
