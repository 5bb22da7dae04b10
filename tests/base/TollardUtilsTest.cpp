// Escaping, unescaping, hex dumps and the other text helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/TollardUtils.h"
#include "tests/common/HostileText.h"

namespace {

// Copies each character of text as one byte, so table rows can be written as readable strings; an
// empty string gives an empty vector.
std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

// Counts the debug lines written while a case runs.
class DebugLines {
 public:
  // Routes the log to an anonymous temporary file and enables only DEBUG_UTILS, so Count sees just
  // the debug lines written by the helpers under test.
  DebugLines() : File(tmpfile()) {
    SetLogStream(File);
    SetDebugMask(DEBUG_UTILS);
  }
  // The stream is detached before fclose, so no later log call writes to a closed FILE.
  ~DebugLines() {
    SetDebugMask(0);
    SetLogStream(nullptr);
    fclose(File);
  }
  // Counts '\n' bytes from the start of the file after flushing; a last line without a line feed
  // is not counted.
  int Count() {
    fflush(File);
    rewind(File);
    int lines = 0, c;
    while ((c = fgetc(File)) != EOF)
      lines += c == '\n';
    return lines;
  }

 private:
  FILE *File;
};

}  // namespace

// Printable ASCII passes unchanged; quote, backslash and control bytes get C escapes, and any
// other byte gets a two-digit \x form, e.g. 0xff becomes \xff.
TEST(EscapeString, Table) {
  struct TCase {
    std::vector<uint8_t> input;
    std::string expected;
  };
  const TCase cases[] = {
      {{0x22, 0x0a, 0xff}, "\\\"\\n\\xff"},
      {Bytes("SSH-2.0-OpenSSH_9.2"), "SSH-2.0-OpenSSH_9.2"},
      {{7, 8, 9, 10, 11, 12, 13}, "\\a\\b\\t\\n\\v\\f\\r"},
      {{0x00, 0x1b, 0x7f, 0x80}, "\\x00\\x1b\\x7f\\x80"},
      {Bytes("a\\b"), "a\\\\b"},  // a backslash is escaped: "\n" as bytes stays two bytes
      {{}, ""},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(EscapeString(c.input.data(), c.input.size()), c.expected);
}

// debugLines is 1 where the text holds something UnescapeString cannot read as an escape: "\q" is
// kept as both characters, and a trailing backslash becomes a NUL byte.
TEST(UnescapeString, Table) {
  struct TCase {
    const char *text;
    std::vector<uint8_t> expected;
    int debugLines;
  };
  const TCase cases[] = {
      {"a\\qb", Bytes("a\\qb"), 1},
      {"\\\\n", {'\\', 'n'}, 0},
      {"\\x41", {0x41}, 0},
      {"\\x4", {0x00, '4'}, 0},
      {"\\x414142", {0x41, '4', '1', '4', '2'}, 0},
      {"\\x41\\x42", {0x41, 0x42}, 0},
      {"\\xzz", {0x00}, 0},  // no hex digit reads as 0
      {"\\\"\\a\\b\\f\\n\\r\\t\\v", {'"', 7, 8, 12, 10, 13, 9, 11}, 0},
      {"end\\", {'e', 'n', 'd', 0x00}, 1},
      {"", {}, 0},
  };
  // A fresh DebugLines per case, so each count starts from an empty file.
  for (const TCase &c : cases) {
    DebugLines log;
    EXPECT_EQ(UnescapeString(c.text), c.expected) << c.text;
    EXPECT_EQ(log.Count(), c.debugLines) << c.text;
  }
}

// All 256 byte values, escaped and read back, must come out as the same 256 bytes.
TEST(UnescapeString, InvertsEscapeForEveryByte) {
  std::vector<uint8_t> all;
  for (int byte = 0; byte < 256; ++byte)
    all.push_back(static_cast<uint8_t>(byte));
  EXPECT_EQ(UnescapeString(EscapeString(all.data(), all.size()).c_str()), all);
}

// Whatever bytes a device sends, the escaped form reads back as exactly
// those bytes: banners holding "\n" or "\x41" as text included.
TEST(UnescapeString, RoundTripIsExactForRandomByteStrings) {
  // The fixed seed makes every round repeatable, so a failing round number can be rerun.
  std::mt19937 random(29);
  // Text that looks like escapes ("\n", "\x41") plus a lone trailing backslash; each backslash is
  // escaped, so all of it must read back as plain text.
  std::vector<uint8_t> backslashHeavy = {'\\', 'n', '\\', 'x', '4', '1', '\\', '\\', '\\'};
  EXPECT_EQ(UnescapeString(EscapeString(backslashHeavy.data(), backslashHeavy.size()).c_str()), backslashHeavy);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes(random() % 64);
    for (uint8_t &byte : bytes)  // backslashes, letters of escapes and hex digits made common
      byte = random() % 4 == 0 ? static_cast<uint8_t>("\\nxa0f\"\\"[random() % 8]) : static_cast<uint8_t>(random());
    ASSERT_EQ(UnescapeString(EscapeString(bytes.data(), bytes.size()).c_str()), bytes) << "round " << round;
  }
}

// What the operator sees of text from the network: a table of the shapes
// that act on a terminal, and of those that must stay as they are.
TEST(ShownText, Table) {
  // OneLine and Layout differ only in tab and line feed: Layout keeps them raw, OneLine escapes
  // them; every other control byte is escaped in both.
  struct TCase {
    const char *Name;
    std::string Text;
    std::string OneLine;  // keepLayout false
    std::string Layout;   // keepLayout true
  };
  // In "C1InUtf8" the UTF-8 forms of C1 controls (\xc2\x80, \xc2\x9f) are escaped byte by byte,
  // while \xc2\xa0 stays; invalid UTF-8 (Latin-1, truncated, overlong, surrogate) is shown as \x
  // bytes.
  const TCase cases[] = {
      {"Plain", "NAS-01 (\\share) 100%", "NAS-01 (\\share) 100%", "NAS-01 (\\share) 100%"},
      {"HostileName", hostile::Name, hostile::Shown,
       "\\x1b]0;owned\\a \\x1b[31;1mred%n%s%x\\x7f\\xc2\\x9b2J\nfake line"},
      {"EveryBelCrEscape", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r", "\\a\\b\t\n\\v\\f\\r"},
      {"NulAndEsc", std::string("a\0b\x1b", 4), "a\\x00b\\x1b", "a\\x00b\\x1b"},
      {"C1InUtf8", "\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
      {"StrayC1Byte",
       "\x9b"
       "31m",
       "\\x9b31m", "\\x9b31m"},
      {"ValidUtf8Stays", "Cam\xc3\xa9ra \xe2\x82\xac \xf0\x9f\x93\xb7", "Cam\xc3\xa9ra \xe2\x82\xac \xf0\x9f\x93\xb7",
       "Cam\xc3\xa9ra \xe2\x82\xac \xf0\x9f\x93\xb7"},
      {"Latin1Byte", "Cam\xe9ra", "Cam\\xe9ra", "Cam\\xe9ra"},
      {"TruncatedSequence", "a\xe2\x82", "a\\xe2\\x82", "a\\xe2\\x82"},
      {"Overlong", "\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},
      {"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
      {"Empty", "", "", ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ShownText(c.Text), c.OneLine);
    EXPECT_EQ(ShownText(c.Text, true), c.Layout);
    EXPECT_TRUE(hostile::IsInert(ShownText(c.Text)));
  }
}

// Whatever the bytes, what is shown acts on no terminal and holds no line
// break of its own.
TEST(ShownText, NoByteStringGetsThrough) {
  // Strings of 0 to 23 arbitrary bytes; the seed keeps rounds reproducible.
  std::mt19937 random(20261215);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 24, '\0');
    for (char &byte : bytes)
      byte = static_cast<char>(random() % 256);
    const std::string shown = ShownText(bytes);
    ASSERT_TRUE(hostile::IsInert(shown)) << EscapeString(bytes);
    // The default form must hold no raw line feed or tab, whatever the input.
    ASSERT_EQ(shown.find_first_of("\n\t"), std::string::npos) << EscapeString(bytes);
  }
}

TEST(HexDump, Table) {
  // Bytes 0x01, 0x11, … 0xF1, and the seventeenth wraps to 0x01, so the second dump line starts at
  // offset 0010 with that byte.
  std::vector<uint8_t> seventeen(17);
  for (size_t i = 0; i < seventeen.size(); ++i)
    seventeen[i] = static_cast<uint8_t>(i * 16 + 1);
  EXPECT_EQ(HexDump(nullptr, 0), "");
  // As these expectations show, bytes at index 0 and 8 of a line are followed by one blank and all
  // others by two.
  EXPECT_EQ(HexDump(seventeen.data(), 2), "0000: 01 11  ");
  std::string dump = HexDump(seventeen.data(), seventeen.size());
  size_t lineBreak = dump.find('\n');
  ASSERT_NE(lineBreak, std::string::npos);
  EXPECT_EQ(dump.find('\n', lineBreak + 1), std::string::npos);  // two lines
  EXPECT_EQ(dump.substr(lineBreak + 1), "0010: 01 ");
  EXPECT_EQ(dump.substr(0, 30), "0000: 01 11  21  31  41  51  6");
  EXPECT_NE(dump.find("71  81 91  A1"), std::string::npos);  // index 8 gets one blank
}

// Sun through Sat map to 0 through 6; matching is case-sensitive and exact, and each bad input
// must throw runtime_error with that message, otherwise ADD_FAILURE records it.
TEST(DayFromAbbreviation, KnownDaysAndErrors) {
  const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int day = 0; day < 7; ++day)
    EXPECT_EQ(DayFromAbbreviation(days[day]), day);
  for (const char *bad : {"sun", "Sunday", "", "Mo"}) {
    try {
      DayFromAbbreviation(bad);
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error &error) {
      EXPECT_EQ(std::string(error.what()), std::string(bad) + " is not a valid day abbreviation.");
    }
  }
}

TEST(IntToString, Decimal) {
  EXPECT_EQ(IntToString(0), "0");
  EXPECT_EQ(IntToString(-42), "-42");
  EXPECT_EQ(IntToString(2147483647), "2147483647");
}

// Closing descriptor -1 fails, and the error goes to the log stream; the stream is reset before
// the file is read back.
TEST(CloseSocket, FailureIsReportedOnTheConsole) {
  FILE *file = tmpfile();
  SetLogStream(file);
  CloseSocket(-1);
  SetLogStream(nullptr);
  fflush(file);
  rewind(file);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, file), nullptr);
  EXPECT_NE(std::string(line).find(" -- ERROR: Error closing socket.\n"), std::string::npos);
  fclose(file);
}
