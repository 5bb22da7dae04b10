// The splitting and number rules every configuration value goes through.
#include <gtest/gtest.h>

#include <climits>

#include "config/ConfigText.h"

namespace {

using TPieces = std::vector<std::string>;

// SplitTokens cuts at every separator and drops empty pieces, while blanks inside pieces are kept.
TEST(ConfigText, SplitTokensDropsEmptyPieces) {
  const std::pair<std::string, TPieces> Cases[] = {
      {"key=value", {"key", "value"}},
      {"==key==value=rest", {"key", "value", "rest"}},
      {"=", {}},
      {"", {}},
      {" = ", {" ", " "}},
      {"a::b:", {"a", "b"}},
  };
  for (const auto &[text, pieces] : Cases) {
    SCOPED_TRACE(text);
    // Cases containing ':' are split on ':', all others on '='.
    EXPECT_EQ(SplitTokens(text, text.find(':') != std::string::npos ? ':' : '='), pieces);
  }
}

// SplitAll keeps every empty piece, so n separators always give n + 1 pieces, and an empty text
// gives one empty piece.
TEST(ConfigText, SplitAllKeepsEmptyPieces) {
  const std::pair<std::string, TPieces> Cases[] = {
      {"a,b", {"a", "b"}},
      {"a,,b,", {"a", "", "b", ""}},
      {"", {""}},
      {",", {"", ""}},
  };
  for (const auto &[text, pieces] : Cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SplitAll(text, ','), pieces);
  }
}

// ParseDecimalInt accepts leading blanks and a sign, and rejects trailing text, hex, values
// outside int and a string with an embedded zero byte, since that string is three characters long.
TEST(ConfigText, ParseDecimalInt) {
  const std::pair<std::string, std::optional<int>> Cases[] = {
      {"0", 0},
      {"42", 42},
      {"  42", 42},
      {"-5", -5},
      {"+5", 5},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", std::nullopt},
      {"42 ", std::nullopt},
      {"4x", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {std::string("4\0"
                   "2",
                   3),
       std::nullopt},
  };
  for (const auto &[text, value] : Cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseDecimalInt(text), value);
  }
}

}  // namespace
