// Every <example> of every Recog-format rule file must match its own
// fingerprint and yield the fields it names, the way Recog tests itself: over
// the public Recog database and over the project's own rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/RecogDatabase.h"
#include "tests/common/SharedData.h"
#include "tests/common/XmlFiles.h"

namespace fs = std::filesystem;

namespace {

const std::string SharedData = SharedDataDirectory().string();

void VerifyAllExamples(const fs::path &directory, size_t minimumExamples) {
  size_t examples = 0, fingerprints = 0;
  std::vector<std::string> failures;
  for (const auto &file : XmlFilesBelow(directory)) {
    std::unique_ptr<TRecogDatabase> database;
    ASSERT_NO_THROW(database = TRecogDatabase::Load(file.string())) << file;
    examples += database->ExampleCount();
    fingerprints += database->GetFingerprints().size();
    for (auto &failure : database->VerifyExamples())
      failures.push_back(std::move(failure));
  }
  std::cout << directory << ": " << fingerprints << " fingerprints, " << examples << " examples, " << failures.size()
            << " failures\n";
  for (size_t i = 0; i < failures.size() && i < 40; ++i)
    ADD_FAILURE() << failures[i];
  EXPECT_TRUE(failures.empty());
  EXPECT_GE(examples, minimumExamples);
}

}  // namespace

TEST(RecogExamples, PublicRecogDatabase) {
  const fs::path directory = SharedData + "/recog/xml";
  KV_REQUIRE_INPUT(fs::is_directory(directory), "Recog data at " << directory);
  VerifyAllExamples(directory, 5000);
}

TEST(RecogExamples, ProjectRules) { VerifyAllExamples(KELVANE_RULES_DIR, 1); }

TEST(RecogFingerprintTest, CaptureGroupsFixedValuesAndInterpolation) {
  TRecogFingerprint fingerprint("^Acme-(\\w+)(?: v(\\d+))?$", "REG_ICASE", "Acme box",
                                {{0, "hw.vendor", "Acme"},
                                 {1, "hw.product", ""},
                                 {2, "os.version", ""},
                                 {0, "hw.cpe23", "cpe:/h:acme:{hw.product}"}},
                                {}, 1.0);
  auto fields = fingerprint.Match("ACME-Router v7");
  ASSERT_TRUE(fields);
  EXPECT_EQ((*fields)["hw.vendor"], "Acme");
  EXPECT_EQ((*fields)["hw.product"], "Router");
  EXPECT_EQ((*fields)["os.version"], "7");
  EXPECT_EQ((*fields)["hw.cpe23"], "cpe:/h:acme:Router");
  EXPECT_EQ((*fields)["matched"], "Acme box");
  // an optional group that took no part leaves its field out
  fields = fingerprint.Match("acme-Switch");
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->count("os.version"), 0u);
  EXPECT_FALSE(fingerprint.Match("Other-Router"));
}

TEST(RecogFingerprintTest, RubyDialectIsTranslated) {
  // Ruby: ^ matches after every newline, (?m) lets the dot cross lines, \h is a hex digit.
  TRecogFingerprint lineAnchor("^Server: (\\S+)$", "", "", {{1, "name", ""}}, {}, 1.0);
  const auto fields = lineAnchor.Match("HTTP/1.0 200 OK\nServer: box\nX: y");
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->at("name"), "box");
  TRecogFingerprint dotAll("(?m)^a.b$", "", "", {}, {}, 1.0);
  EXPECT_TRUE(dotAll.Match("a\nb"));
  TRecogFingerprint hex("^id=\\h{4}$", "", "", {}, {}, 1.0);
  EXPECT_TRUE(hex.Match("id=beef"));
  EXPECT_FALSE(hex.Match("id=    "));
  EXPECT_THROW(TRecogFingerprint("(", "", "", {}, {}, 1.0), std::runtime_error);
}
