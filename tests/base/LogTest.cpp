// Console and debug line formats, and filtering by the debug mask.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/Log.h"
#include "base/TollardUtils.h"
#include "tests/common/HostileText.h"

namespace {

// Sends the log to a temporary file for the duration of a test.
class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    File = tmpfile();
    ASSERT_NE(File, nullptr);
    SetLogStream(File);
    SetDebugMask(0);
  }
  void TearDown() override {
    SetLogStream(nullptr);
    fclose(File);
    SetDebugMask(0);
  }
  std::string Text() {
    fflush(File);
    rewind(File);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, File)) > 0)
      text.append(buffer, n);
    return text;
  }
  FILE *File = nullptr;
};

// Replaces every time stamp "Mmm dd hh:mm:ss GMT" by "<time>", so lines can be
// compared whole.
std::string MaskTimes(const std::string &text) {
  const std::string shape = "Aaa 00 00:00:00 GMT";
  std::string masked;
  for (size_t i = 0; i < text.size();) {
    bool isTime = i + shape.size() <= text.size();
    for (size_t k = 0; isTime && k < shape.size(); ++k) {
      char c = text[i + k], want = shape[k];
      isTime = want == 'A'   ? (c >= 'A' && c <= 'Z')
               : want == 'a' ? (c >= 'a' && c <= 'z')
               : want == '0' ? (c >= '0' && c <= '9')
                             : c == want;
    }
    if (isTime) {
      masked += "<time>";
      i += shape.size();
    } else {
      masked += text[i++];
    }
  }
  return masked;
}

}  // namespace

TEST_F(LogCapture, ConsoleMessageHasTimeAndNoAddedLineFeed) {
  ConsoleMessage("Starting %s %s.\n", "Tollard", "2.5.0.12602");
  ConsoleMessage("no line feed");
  EXPECT_EQ(MaskTimes(Text()), "<time> -- Starting Tollard 2.5.0.12602.\n<time> -- no line feed");
}

TEST_F(LogCapture, ConsoleErrorIsMarked) {
  ConsoleError("No interface specified\n");
  EXPECT_EQ(MaskTimes(Text()), "<time> -- ERROR: No interface specified\n");
}

TEST_F(LogCapture, DebugLineOutsideTheMaskWritesNothing) {
  SetDebugMask(0x80);
  LogMessage(0x200, "agent/EventQueue.cpp", 10, "EVT_NEW_DEVICE\n");
  KV_LOG(0x8, "analysis %d", 1);
  EXPECT_EQ(Text(), "");
}

TEST_F(LogCapture, DebugLineShowsBaseNameAndEndsInOneLineFeed) {
  SetDebugMask(0x80 | 0x200);
  struct TCase {
    const char *file;
    const char *format;
    std::string expectedTail;
  };
  const TCase cases[] = {
      {"/src/kelvane/config/AgentConfig.cpp", "Parsing line: %s", " -- AgentConfig.cpp:42 -- Parsing line: x=1\n"},
      {"C:\\build\\Tollard.cpp", "Parsing line: %s\n", " -- Tollard.cpp:42 -- Parsing line: x=1\n"},
      {"Plain.cpp", "Parsing line: %s\n", " -- Plain.cpp:42 -- Parsing line: x=1\n"},
  };
  for (const TCase &c : cases) {
    rewind(File);
    ASSERT_EQ(ftruncate(fileno(File), 0), 0);
    LogMessage(0x80, c.file, 42, c.format, "x=1");
    EXPECT_EQ(MaskTimes(Text()), "<time>" + c.expectedTail);
  }
}

// A name from the network in a console line and in a debug line: its
// control characters escaped, its '%' sequences printed as they stand. Line
// feeds and tabs stay: they are the layout of multi-line lines (hex dumps,
// backtraces); callers that log a name pass it through ShownText first.
TEST_F(LogCapture, TextFromTheNetworkIsShownEscaped) {
  SetDebugMask(0x80);
  ConsoleMessage("NetBIOS name of %s: %s\n", "198.18.1.20", hostile::Name.c_str());
  ConsoleError("Bad answer: %s\n", hostile::Name.c_str());
  KV_LOG(0x80, "Adding evidence: %s\n", hostile::Name.c_str());
  KV_LOG(0x80, "Named %s", ShownText(hostile::Name).c_str());
  const std::string text = Text();
  EXPECT_TRUE(hostile::IsInert(text)) << text;
  const std::string layout = ShownText(hostile::Name, true);
  const std::string lines[] = {"NetBIOS name of 198.18.1.20: " + layout + "\n", "ERROR: Bad answer: " + layout + "\n",
                               "Adding evidence: " + layout + "\n", "Named " + hostile::Shown + "\n"};
  for (const std::string &line : lines)
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
}

TEST(Log, OpenLogAppendsAndCloseLogLeavesStandardStreams) {
  char path[] = "/tmp/kelvane-logtest-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "old\n", 4), 4);
  close(fd);
  OpenLog(path);
  ConsoleMessage("new\n");
  CloseLog();
  FILE *file = fopen(path, "r");
  ASSERT_NE(file, nullptr);
  char line[128];
  ASSERT_NE(fgets(line, sizeof line, file), nullptr);
  EXPECT_STREQ(line, "old\n");
  ASSERT_NE(fgets(line, sizeof line, file), nullptr);
  EXPECT_EQ(MaskTimes(line), "<time> -- new\n");
  fclose(file);
  unlink(path);

  SetLogStream(stdout);
  CloseLog();  // must not close standard output
  EXPECT_NE(fflush(stdout), EOF);
  EXPECT_EQ(GetLogStream(), nullptr);
}

TEST(Log, UnopenableLogFileFallsBackToStandardOutput) {
  OpenLog("/nonexistent-dir/scanner.log");
  EXPECT_EQ(GetLogStream(), nullptr);
  ConsoleMessage("%s", "");
  EXPECT_EQ(GetLogStream(), stdout);
  SetLogStream(nullptr);
}
