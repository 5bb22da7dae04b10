// The network lab's hosts as the engine reports them (lab/*.evidence, one
// per host and stage: before the probes, after them, with and without the
// switch's CDP table) must each get the class lab/topology.conf expects of
// the host, with the project's rules alone and with the public databases
// added: the demo's final table is checked against the same classes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "server/Classifier.h"
#include "server/EvidenceDocument.h"
#include "tests/common/SharedData.h"

namespace fs = std::filesystem;

namespace {

const fs::path SourceDir = KELVANE_SOURCE_DIR;
const fs::path FixtureDir = SourceDir / "tests/server/lab";

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// host -> expected class, for every host whose expected_class is not empty.
std::map<std::string, std::string> ExpectedClasses() {
  std::map<std::string, std::string> expected;
  std::istringstream lines(ReadFile(SourceDir / "lab/topology.conf"));
  const std::string prefix = "host.", suffix = ".expected_class=";
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(suffix);
    if (!line.starts_with(prefix) || at == std::string::npos || at + suffix.size() == line.size())
      continue;
    expected[line.substr(prefix.size(), at - prefix.size())] = line.substr(at + suffix.size());
  }
  return expected;
}

// "gw_cdp.evidence" -> "gw".
std::string HostOf(const fs::path &file) {
  const std::string stem = file.stem().string();
  return stem.substr(0, stem.find('_'));
}

TKnowledgeSources Sources(bool withPublic) {
  TKnowledgeSources sources;
  sources.RuleDirectories.push_back(KELVANE_RULES_DIR);
  if (withPublic)
    for (const char *sub : {"recog/xml", "satori/fingerprints"})
      sources.RuleDirectories.push_back((SharedDataDirectory() / sub).string());
  return sources;
}

// What each piece of evidence said, for the failure message.
std::string Explained(const TClassifier &classifier, const TEvidence &evidence) {
  std::string text;
  for (const auto &o : classifier.Observe(evidence))
    text += "\n  " + o.Source + " " + std::to_string(o.Weight) + ": " + o.Vendor + " | " + o.Model + " | " + o.Class;
  return text;
}

void CheckEveryFixture(const TClassifier &classifier, const std::string &rules) {
  const auto expected = ExpectedClasses();
  ASSERT_GE(expected.size(), 8u) << "expected classes missing from lab/topology.conf";
  std::map<std::string, int> fixturesPerHost;
  for (const auto &entry : fs::directory_iterator(FixtureDir)) {
    if (entry.path().extension() != ".evidence")
      continue;
    const std::string host = HostOf(entry.path());
    const auto wanted = expected.find(host);
    ASSERT_NE(wanted, expected.end()) << entry.path() << ": no lab host with an expected class";
    const auto document = TEvidenceDocument::Parse(ReadFile(entry.path()));
    // The fixture's own label may not drift from the lab's facts.
    ASSERT_EQ(document.Expect.at("class"), wanted->second) << entry.path();
    ++fixturesPerHost[host];
    const auto candidates = classifier.Classify(document.Evidence);
    ASSERT_FALSE(candidates.empty()) << entry.path().stem() << " (" << rules << "): no answer";
    EXPECT_EQ(candidates.front().Class, wanted->second)
        << entry.path().stem() << " (" << rules << "), score " << candidates.front().Score
        << Explained(classifier, document.Evidence);
    EXPECT_EQ(candidates.front().Vendor, document.Expect.at("vendor")) << entry.path().stem() << " (" << rules << ")";
  }
  for (const auto &[host, deviceClass] : expected)
    EXPECT_GT(fixturesPerHost[host], 0) << "lab host " << host << " (" << deviceClass << ") has no fixture";
}

}  // namespace

TEST(LabHosts, EveryHostGetsItsExpectedClassWithOwnRules) {
  const TClassifier classifier(Sources(false));
  CheckEveryFixture(classifier, "own rules");
}

TEST(LabHosts, PublicDatabasesDoNotChangeTheLabAnswers) {
  KV_REQUIRE_INPUT(fs::is_directory(SharedDataDirectory() / "recog/xml") &&
                       fs::is_directory(SharedDataDirectory() / "satori/fingerprints"),
                   "public rule data under " << SharedDataDirectory());
  const TClassifier classifier(Sources(true));
  CheckEveryFixture(classifier, "own and public rules");
}
