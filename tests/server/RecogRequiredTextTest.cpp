// The quick look for a fingerprint's required words must never refuse a
// text its pattern matches: a fault here silently changes classifications.
// Each case compares the prepared-text match with running the pattern.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/RecogDatabase.h"
#include "tests/common/SharedData.h"
#include "tests/common/XmlFiles.h"

namespace fs = std::filesystem;

namespace {

// One pattern with its flags, the required text the fingerprint is expected to take from it, and
// the texts on which the two ways of matching must agree.
struct TRequiredCase {
  const char *Name;
  const char *Pattern;
  const char *Flags;
  const char *Required;  // what the reader takes as required ("" none)
  std::vector<std::string> Texts;
};

// Makes gtest print only the case name in test names and failure messages, not the whole struct.
void PrintTo(const TRequiredCase &c, std::ostream *out) { *out << c.Name; }

class RecogRequiredTextTest : public testing::TestWithParam<TRequiredCase> {};

// Two checks are made. GetRequiredText must equal the expected string, and for every text the
// match on a prepared TRecogSubject must agree with the plain match on whether there is a match at
// all. A quick look that refuses wrongly shows up as a disagreement.
TEST_P(RecogRequiredTextTest, QuickLookAgreesWithThePattern) {
  const TRequiredCase &c = GetParam();
  const TRecogFingerprint fingerprint(c.Pattern, c.Flags, "case", {}, {}, 1.0);
  EXPECT_EQ(fingerprint.GetRequiredText(), c.Required);
  for (const std::string &text : c.Texts) {
    const TRecogSubject subject(text);
    EXPECT_EQ(fingerprint.Match(subject).has_value(), fingerprint.Match(text).has_value()) << text;
  }
}

// Every case shares these texts. They hold near misses for the patterns below, such as case
// variants, "color" against "colour", the empty string, CR LF and a tab, so a quick look that is
// too strict is caught.
const std::vector<std::string> Texts = {"Apache/2.4.57 (Debian)",
                                        "nginx",
                                        "color",
                                        "colour",
                                        "abbbc",
                                        "xxyz",
                                        "ABC",
                                        "hp LASERJET pro",
                                        "SERVER: x",
                                        "a{foo}bar",
                                        "bdef",
                                        "\xE2\x84\xAA"
                                        "ELVIN",
                                        "\xE2\x84\xAA"
                                        "elvin box",
                                        "login:\r\nPassword:",
                                        "foo bar",
                                        "",
                                        "Microsoft-IIS/10.0",
                                        "x.y",
                                        "xay",
                                        "tab\there"};

// Worked example: in "colou?r" the u is optional, so the required run stops before it at "colo"
// and the later r is not taken. Alternatives, letter escapes, escapes with an argument and a bare
// dot give "" because no literal is surely present. The lambda names each instance after its Name.
INSTANTIATE_TEST_SUITE_P(
    Patterns, RecogRequiredTextTest,
    testing::Values(TRequiredCase{"PlainPrefix", "^Apache/(\\d+)", "", "Apache/", Texts},
                    TRequiredCase{"GroupOnly", "^(?:Apache|nginx)", "", "", Texts},
                    TRequiredCase{"TopLevelAlternatives", "^foo|nginx", "", "", Texts},
                    TRequiredCase{"OptionalLetterEndsARun", "colou?r", "", "colo", Texts},
                    TRequiredCase{"OneOrMoreStaysRequired", "ab+c", "", "ab", Texts},
                    TRequiredCase{"CountedRepeatIsLeftOut", "x{2}yz", "", "yz", Texts},
                    TRequiredCase{"EscapeWithArgument", "\\x41BC", "", "", Texts},
                    TRequiredCase{"CaselessByFlag", "hp\\s+LaserJet", "REG_ICASE", "laserjet", Texts},
                    TRequiredCase{"CaselessInline", "(?i)server", "", "server", Texts},
                    TRequiredCase{"LiteralBrace", "a{foo}bar", "", "", Texts},
                    TRequiredCase{"ClassPassedOver", "[abc]def", "", "def", Texts},
                    TRequiredCase{"KelvinSignFoldsToK", "^kelvin", "REG_ICASE", "kelvin", Texts},
                    TRequiredCase{"EscapedPunctuation", "IIS\\/10\\.0", "", "IIS/10.0", Texts},
                    TRequiredCase{"DotIsAnyCharacter", "x.y", "", "", Texts},
                    TRequiredCase{"LetterEscapeGivesUp", "tab\\there", "", "", Texts},
                    TRequiredCase{"LazyQuantifier", "logi*?n:", "", "log", Texts},
                    TRequiredCase{"GroupWithQuantifier", "(?:foo )?bar", "", "bar", Texts}),
    [](const testing::TestParamInfo<TRequiredCase> &info) { return std::string(info.param.Name); });

// Every example of a file against every fingerprint of the same file: the
// texts that matter most, and many near misses between them.
size_t CompareOverExamples(const fs::path &directory) {
  // Counts every pattern run, so a caller can tell that something was compared.
  size_t compared = 0;
  for (const auto &file : XmlFilesBelow(directory)) {
    const auto database = TRecogDatabase::Load(file.string());
    // Collects pointers to the example texts. The database lives for the whole iteration, which is
    // as long as the pointers are used.
    std::vector<const std::string *> texts;
    for (const auto &fingerprint : database->GetFingerprints())
      for (const auto &example : fingerprint->GetExamples())
        texts.push_back(&example.Text);
    for (const std::string *text : texts) {
      const TRecogSubject subject(*text);
      for (const auto &fingerprint : database->GetFingerprints()) {
        ++compared;
        // Each example is tried against every fingerprint of its file, not only its own. The other
        // fingerprints give the near misses where a wrong refusal would hide.
        if (fingerprint->Match(subject).has_value() != fingerprint->Match(*text).has_value())
          ADD_FAILURE() << file.filename() << ": " << fingerprint->GetPattern() << " on \"" << *text << "\"";
      }
    }
  }
  return compared;
}

// A count above zero shows that the project rules had examples to compare.
TEST(RecogRequiredTextTest, ProjectRulesAgreeOnEveryExample) { EXPECT_GT(CompareOverExamples(KELVANE_RULES_DIR), 0u); }

TEST(RecogRequiredTextTest, PublicRecogDatabaseAgreesOnEveryExample) {
  const fs::path directory = SharedDataDirectory() / "recog" / "xml";
  KV_REQUIRE_INPUT(fs::is_directory(directory), "Recog data at " << directory);
  EXPECT_GT(CompareOverExamples(directory), 0u);
}

}  // namespace
