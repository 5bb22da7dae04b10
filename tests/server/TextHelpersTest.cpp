// The service's text helpers: which characters each trim removes, ASCII-only
// case folding, and the bounds of the case-blind prefix test.
#include <gtest/gtest.h>

#include <string>

#include "server/TextHelpers.h"

namespace {

TEST(TextHelpersTest, TrimRemovesBlanksTabsAndLineEndsByDefault) {
  EXPECT_EQ(Trim("  \t Acme Networks \r\n"), "Acme Networks");
  EXPECT_EQ(Trim("a \t b"), "a \t b");
  EXPECT_EQ(Trim(" \t\r\n "), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("x"), "x");
}

TEST(TextHelpersTest, TrimKeepsWhatIsNotInTheGivenSet) {
  EXPECT_EQ(Trim(" router\n", " \t\r"), "router\n");
  EXPECT_EQ(Trim("\r Acme\t ", " \t"), "\r Acme");
  EXPECT_EQ(Trim("\t\t", " \t"), "");
}

TEST(TextHelpersTest, LowerFoldsAsciiLettersOnly) {
  EXPECT_EQ(Lower("IP Camera-2000"), "ip camera-2000");
  EXPECT_EQ(Lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // "ÉTÉ": the UTF-8 bytes stay
  EXPECT_EQ(Lower(""), "");
}

TEST(TextHelpersTest, EqualNoCaseComparesWholeTexts) {
  EXPECT_TRUE(EqualNoCase("Hewlett Packard", "hewlett PACKARD"));
  EXPECT_TRUE(EqualNoCase("", ""));
  EXPECT_FALSE(EqualNoCase("HP", "HPE"));
  EXPECT_FALSE(EqualNoCase("Acme", "Acne"));
}

TEST(TextHelpersTest, StartsWithNoCaseAtAPosition) {
  const std::string page = "<html><TITLE>Box</TITLE>";
  EXPECT_TRUE(StartsWithNoCase(page, 6, "<title"));
  EXPECT_FALSE(StartsWithNoCase(page, 0, "<title"));
  EXPECT_TRUE(StartsWithNoCase("Server: boxd", 0, "server:"));
  // The text ends before the prefix does.
  EXPECT_FALSE(StartsWithNoCase("<tit", 0, "<title"));
  EXPECT_FALSE(StartsWithNoCase(page, page.size(), "<"));
}

}  // namespace
