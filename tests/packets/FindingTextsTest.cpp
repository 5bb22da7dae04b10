// How a looked-up name is written, whichever decoder found it.
#include <gtest/gtest.h>

#include <string>

#include "packets/FindingTexts.h"
#include "tests/packets/FindingTestSupport.h"

namespace {

// A name handed to AddLookedUpName and the text its finding should carry.
struct TNameCase {
  const char *Name;
  std::string Given;
  const char *Kept;  // nullptr: no finding
};

void PrintTo(const TNameCase &c, std::ostream *out) { *out << c.Name; }

class LookedUpNameTest : public testing::TestWithParam<TNameCase> {};

TEST_P(LookedUpNameTest, IsLowerCaseWithoutTrailingDotAndNeverAnAddress) {
  TFrameFindings findings;
  // The return value says whether a finding was added, so it has to agree with Kept.
  EXPECT_EQ(AddLookedUpName(GetParam().Given, "dns", findings), GetParam().Kept != nullptr);
  std::vector<TExpected> expected;
  if (GetParam().Kept != nullptr)
    expected.push_back(TExpected("looked_up_name", {{"name", GetParam().Kept}, {"source", "dns"}}));
  EXPECT_EQ(Described(findings), Described(expected));
}

// Empty, a lone dot and a dotted-quad address with or without trailing dot give no finding; a name
// that only begins like an address is kept. The escaped case passes its length so the NUL stays;
// the quote gets a backslash, the other odd bytes become \x and two lowercase hex digits.
INSTANTIATE_TEST_SUITE_P(
    Names, LookedUpNameTest,
    testing::Values(TNameCase{"Plain", "api.example.com", "api.example.com"},
                    TNameCase{"UpperCase", "API.Example.COM", "api.example.com"},
                    TNameCase{"TrailingDot", "api.example.com.", "api.example.com"}, TNameCase{"Empty", "", nullptr},
                    TNameCase{"RootDot", ".", nullptr}, TNameCase{"IPv4Literal", "198.18.1.1", nullptr},
                    TNameCase{"IPv4LiteralWithDot", "198.18.1.1.", nullptr},
                    TNameCase{"AddressLikeName", "198.18.1.1.example", "198.18.1.1.example"},
                    TNameCase{"BytesEscaped", std::string("a\"\xC3\xA9\0b", 6), "a\\\"\\xc3\\xa9\\x00b"}),
    [](const testing::TestParamInfo<TNameCase> &info) { return std::string(info.param.Name); });

}  // namespace
