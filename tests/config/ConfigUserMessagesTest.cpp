// What the user is told while a configuration file is read: a table of files
// and the exact messages of each (file and line named; "{path}" stands for
// the file's path). The log keeps its own texts (ConfigFileTest).
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/UserMessages.h"
#include "config/ConfigFileReview.h"
#include "tests/common/ConfigTestSupport.h"

namespace {

using configtest::TOutputCapture;
using configtest::TTempFile;

// One configuration file handed to TAgentConfig::Load, with the user messages it must leave behind
// in the order Take returns them, before "{path}" is filled in.
struct TMessageCase {
  const char *Name;
  std::string File;
  bool Raises;                        // the load stops at a bad line
  std::vector<std::string> Messages;  // "Warning: ..." / "Error: ..."
};

// gtest prints a failing parameter through this overload, so a case shows up by its Name and not
// as raw bytes.
void PrintTo(const TMessageCase &c, std::ostream *out) { *out << c.Name; }

std::string Replaced(std::string text, const std::string &path) {
  const std::string mark = "{path}";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + path.size()))
    text.replace(at, mark.size(), path);
  return text;
}

class ConfigUserMessages : public ::testing::TestWithParam<TMessageCase> {};

TEST_P(ConfigUserMessages, SaysWhatIsWrongWithFileAndLine) {
  const TMessageCase &c = GetParam();
  TTempFile file(c.File);
  TOutputCapture capture;  // the log's and stderr's lines are not this test's
  TAgentConfig config;
  bool raised = false;
  // Load throws std::runtime_error when it stops at a bad line. The messages queued up to that
  // line must still be readable afterwards, which the Take loop below checks.
  try {
    config.Load(file.GetPath());
  } catch (const std::runtime_error &) {
    raised = true;
  }
  capture.Stop();
  EXPECT_EQ(raised, c.Raises);
  std::vector<std::string> shown;
  // Take is called until it returns an empty optional. UserMessageLine turns each message into the
  // "Warning: ..." or "Error: ..." text the cases list.
  while (std::optional<TUserMessage> message = config.GetUserMessages().Take())
    shown.push_back(UserMessageLine(*message));
  std::vector<std::string> expected;
  for (const std::string &text : c.Messages)
    expected.push_back(Replaced(text, file.GetPath()));
  EXPECT_EQ(shown, expected);
}

const TMessageCase MessageCases[] = {
    {"CleanFileSaysNothing",
     "# a comment\nbw_limit=50\nhome_net=198.19.1.0/24\nswitch_dir=a\nswitch_dir=b\n",
     false,
     {}},
    {"MistypedKeyGetsTheCloseOne",
     "bw_limit=50\nhomenet=198.19.1.0/24\n",
     false,
     {"Warning: {path} line 2: unknown key \"homenet\", the line is ignored; did you mean \"home_net\"?"}},
    {"UnknownKeyWithNothingClose",
     "colour=red\n",
     false,
     {"Warning: {path} line 1: unknown key \"colour\", the line is ignored"}},
    {"BlanksAroundTheEqualsSign",
     "iface = eth0\n",
     false,
     {"Warning: {path} line 1: unknown key \"iface \", the line is ignored; blanks around '=' make another key: "
      "write \"iface=eth0\""}},
    {"KeyGivenTwiceSaysWhichLineWins",
     "bw_limit=50\n\nbw_limit=80\n",
     false,
     {"Warning: {path} line 3: bw_limit is given again (first on line 1); line 3 wins."}},
    {"SecondHomeNetSaysWhatIsNoLongerHome",
     "home_net=198.19.1.0/24,198.19.2.0/24\n# more\nhome_net=198.19.2.0/24,198.19.3.0/24\n",
     false,
     {"Warning: {path} line 3: home_net is given again (first on line 1); line 3 wins, so 198.19.1.0/24 is no "
      "longer home: devices there are not tracked. List every home network on one line, separated by commas."}},
    {"BadValueNamesTheLine",
     "scan_threads=2\nbw_limit=fast\n",
     true,
     {"Error: {path} line 2: Value for bw_limit should be a number. Correct the line and start again."}},
    {"TrailingBlankOfAValueIsPointedOut",
     "home_net=198.19.210.0/24 \n",
     true,
     {"Error: {path} line 1: Error parsing CIDR block: 198.19.210.0/24  (the value \"198.19.210.0/24 \" has blanks "
      "at its start or end; remove them). Correct the line and start again."}},
    {"LinesCountedWithWindowsLineEnds",
     "bw_limit=5\r\nproxy_port=70000\r\n",
     true,
     {"Error: {path} line 2: Value for proxy_port should be between 0 and 65536. Correct the line and start "
      "again."}},
};

// The name generator turns each case's Name into its test name, so every Name must be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ConfigUserMessages, ::testing::ValuesIn(MessageCases),
                         [](const ::testing::TestParamInfo<TMessageCase> &info) { return info.param.Name; });

// Going by the expected values, case is ignored, one missing character ("homenet", "ifac") or two
// ("bwlimt" lacks '_' and 'i') still finds the key, while "colour" and an empty key get an empty
// string.
TEST(ConfigFileReview, CloseKeyForgivesCaseAndTwoSlipsOnly) {
  const std::vector<std::string> keys = {"home_net", "bw_limit", "iface", "iface_address"};
  EXPECT_EQ(TConfigFileReview::CloseKey("homenet", keys), "home_net");
  EXPECT_EQ(TConfigFileReview::CloseKey("HOME_NET", keys), "home_net");
  EXPECT_EQ(TConfigFileReview::CloseKey("bwlimt", keys), "bw_limit");
  EXPECT_EQ(TConfigFileReview::CloseKey("ifac", keys), "iface");
  EXPECT_EQ(TConfigFileReview::CloseKey("colour", keys), "");
  EXPECT_EQ(TConfigFileReview::CloseKey("", keys), "");
}

// A second PostOnce with the same key returns false and queues nothing. Post takes no key and
// queues every call, so both "New device" lines come out. Info messages are shown without a
// prefix.
TEST(UserMessages, KeyedMessageIsPostedOnce) {
  TUserMessages messages;
  EXPECT_TRUE(messages.PostOnce("down", TUserSeverity::Error, "service down"));
  EXPECT_FALSE(messages.PostOnce("down", TUserSeverity::Error, "service down"));
  messages.Post(TUserSeverity::Info, "New device");
  messages.Post(TUserSeverity::Info, "New device");
  std::vector<std::string> shown;
  while (std::optional<TUserMessage> message = messages.Take())
    shown.push_back(UserMessageLine(*message));
  EXPECT_EQ(shown, (std::vector<std::string>{"Error: service down", "New device", "New device"}));
}

}  // namespace
