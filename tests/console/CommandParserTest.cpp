// The console's command language: each input gives exact standard output,
// standard error and the actions it runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "console/CommandActions.h"
#include "console/CommandInterpreter.h"
#include "console/ConsoleInput.h"
#include "tests/common/TestFiles.h"

namespace {

// Records each action as "Name(argument)"; the printing is the real actions' job.
class TRecordingActions : public TCommandActions {
 public:
  // Each action appends its name, and its argument in parentheses when it has one, so a test
  // compares the exact order of actions run.
  std::vector<std::string> Calls;
  void UnknownCommand(const std::string &word) override { Calls.push_back("UnknownCommand(" + word + ")"); }
  void DeviceList() override { Calls.push_back("DeviceList"); }
  void DeviceListSize() override { Calls.push_back("DeviceListSize"); }
  void DeviceDetailMissing() override { Calls.push_back("DeviceDetailMissing"); }
  void DeviceDetailByIP(const std::string &a) override { Calls.push_back("DeviceDetailByIP(" + a + ")"); }
  void DeviceDetailByMAC(const std::string &a) override { Calls.push_back("DeviceDetailByMAC(" + a + ")"); }
  void ClassifyByIP(const std::string &a) override { Calls.push_back("ClassifyByIP(" + a + ")"); }
  void ClassifyByMAC(const std::string &a) override { Calls.push_back("ClassifyByMAC(" + a + ")"); }
  void ScanDevice(const std::string &a) override { Calls.push_back("ScanDevice(" + a + ")"); }
  void SubmitDevice(const std::string &a) override { Calls.push_back("SubmitDevice(" + a + ")"); }
  void ThreadStatus() override { Calls.push_back("ThreadStatus"); }
  void ScanQueueList() override { Calls.push_back("ScanQueueList"); }
  void ScanQueueSize() override { Calls.push_back("ScanQueueSize"); }
  void Config() override { Calls.push_back("Config"); }
  void Help() override { Calls.push_back("Help"); }
  void Quit() override { Calls.push_back("Quit"); }
  void SnifferStatus() override { Calls.push_back("SnifferStatus"); }
  void DeferredList() override { Calls.push_back("DeferredList"); }
  void DeferredSize() override { Calls.push_back("DeferredSize"); }
  void PacketQueueSize() override { Calls.push_back("PacketQueueSize"); }
  void ScanConfirm() override { Calls.push_back("ScanConfirm"); }
  void ReportWrite() override { Calls.push_back("ReportWrite"); }
};

// Out and Err are what the interpreter wrote to its two output streams. Quit is Run's result, and
// Calls are the recorded actions.
struct TSession {
  std::string Out, Err;
  std::vector<std::string> Calls;
  bool Quit = false;
  std::string LeftInPipe;  // what the session did not read
};

// Runs a session over input given through a pipe, as a console would be.
TSession RunSession(const std::string &input) {
  // fds[0] is the read end given to the console and fds[1] the write end fed by the writer thread.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // The input is written from its own thread, so input larger than the pipe's buffer cannot block
  // the test before the interpreter starts reading. Closing the write end when done gives the
  // interpreter its end of input.
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fds[1], input.data() + done, input.size() - done);
      // A failed or zero-length write stops feeding; the write end is still closed, so the session
      // still sees end of input.
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
  });
  // Each output goes to an anonymous temporary file, read back whole by ReadAll after Run returns.
  FILE *out = tmpfile(), *err = tmpfile();
  TRecordingActions actions;
  TConsoleInput consoleInput(fds[0]);
  TCommandInterpreter interpreter(consoleInput, actions, out, err);
  TSession session;
  // Run returns true when the session ended by a quit command and false when it ended at end of
  // input.
  session.Quit = interpreter.Run();
  // After the join every byte has been written and the write end is closed, so the loop below
  // drains exactly what the interpreter left unread and stops at end of file.
  writer.join();
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    session.LeftInPipe.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  session.Out = ReadAll(out);
  session.Err = ReadAll(err);
  session.Calls = actions.Calls;
  fclose(out);
  fclose(err);
  return session;
}

}  // namespace

// A prompt "> " is written before each line is read and once more before end of input is seen, so
// n complete lines give n+1 prompts. For a syntax error the column is the count of characters on
// the line up to the end of the unexpected token: "device list 5" gives 13. An unknown character
// is reported on standard output at the column where it starts (0 for "# help"), and the line goes
// on. A line with a syntax error runs none of its actions.
TEST(CommandParser, LinesTable) {
  struct TCase {
    std::string input;
    std::vector<std::string> calls;
    std::string out;
    std::string err;
  };
  const TCase cases[] = {
      {"", {}, "> ", ""},
      {"\n", {}, "> > ", ""},
      {"device list\n", {"DeviceList"}, "> > ", ""},
      {"device list size\n", {"DeviceListSize"}, "> > ", ""},
      {"  device\tdetail \n", {"DeviceDetailMissing"}, "> > ", ""},
      {"device detail 198.18.1.5\n", {"DeviceDetailByIP(198.18.1.5)"}, "> > ", ""},
      {"device detail 02:00:00:aa:bb:0c\n", {"DeviceDetailByMAC(02:00:00:aa:bb:0c)"}, "> > ", ""},
      {"device detail 02-00-00-AA-BB-0C\n", {"DeviceDetailByMAC(02-00-00-AA-BB-0C)"}, "> > ", ""},
      {"device detail 0x020000aabb0c\n", {"DeviceDetailByMAC(0x020000aabb0c)"}, "> > ", ""},
      {"classify 198.18.1.5\n", {"ClassifyByIP(198.18.1.5)"}, "> > ", ""},
      {"classify aa:bb:cc:dd:ee:ff\n", {"ClassifyByMAC(aa:bb:cc:dd:ee:ff)"}, "> > ", ""},
      {"feedback 198.18.1.5\n", {"ClassifyByIP(198.18.1.5)"}, "> > ", ""},
      {"scan confirm\n", {"ScanConfirm"}, "> > ", ""},
      {"report write\n", {"ReportWrite"}, "> > ", ""},
      {"scan device 198.18.1.5\n", {"ScanDevice(198.18.1.5)"}, "> > ", ""},
      {"submit device 198.18.1.5\n", {"SubmitDevice(198.18.1.5)"}, "> > ", ""},
      {"submit device aa:bb:cc:dd:ee:ff\n", {"SubmitDevice(aa:bb:cc:dd:ee:ff)"}, "> > ", ""},
      {"thread status\n", {"ThreadStatus"}, "> > ", ""},
      {"scan queue list\nscan queue size\n", {"ScanQueueList", "ScanQueueSize"}, "> > > ", ""},
      {"config\n", {"Config"}, "> > ", ""},
      {"help\n", {"Help"}, "> > ", ""},
      {"? \n", {"Help"}, "> > ", ""},
      {"sniffer status\n", {"SnifferStatus"}, "> > ", ""},
      {"deferred list\ndeferred size\n", {"DeferredList", "DeferredSize"}, "> > > ", ""},
      {"packet queue size\n", {"PacketQueueSize"}, "> > ", ""},
      {"devices\n", {"UnknownCommand(devices)"}, "> > ", ""},
      {"lists\n", {"UnknownCommand(lists)"}, "> > ", ""},
      // Keywords are lower case only.
      {"Device list\n", {}, "> > ", "Error: syntax error, unexpected CMD_LIST, expecting '\\n' (line 1, column 11)\n"},
      {"LIST\n", {"UnknownCommand(LIST)"}, "> > ", ""},
      // The action of "device list" must not run before the error.
      {"device list 5\n",
       {},
       "> > ",
       "Error: syntax error, unexpected NUMBER, expecting '\\n' or CMD_SIZE (line 1, column 13)\n"},
      {"scan 10.0.0.1\n",
       {},
       "> > ",
       "Error: syntax error, unexpected IPADDR, expecting CMD_DEVICE or CMD_QUEUE or CMD_CONFIRM (line 1, column "
       "13)\n"},
      {"help\ndevice size\n",
       {"Help"},
       "> > > ",
       "Error: syntax error, unexpected CMD_SIZE, expecting CMD_LIST or CMD_DETAIL (line 2, column 11)\n"},
      {"debug\n", {}, "> > ", "Error: syntax error, unexpected CMD_DEBUG (line 1, column 5)\n"},
      {"config \"x\"\n", {}, "> > ", "Error: syntax error, unexpected STRING, expecting '\\n' (line 1, column 10)\n"},
      {"classify 0x00000c\n",
       {},
       "> > ",
       "Error: syntax error, unexpected OUI_VAL, expecting MACADDR or IPADDR (line 1, column 17)\n"},
      // An unknown character is reported and skipped; the line goes on.
      {"# help\n", {"Help"}, "> \nUnknown token: # (line 1, column 0)\n> ", ""},
      {"device#list\n", {"DeviceList"}, "> \nUnknown token: # (line 1, column 6)\n> ", ""},
      // Forms of an address that do not convert are still address tokens.
      {"device detail 999.1.1.1\n", {"DeviceDetailByIP(999.1.1.1)"}, "> > ", ""},
      {"device detail 00:11-22:33:44:55\n", {"DeviceDetailByMAC(00:11-22:33:44:55)"}, "> > ", ""},
      // The end of input inside a line ends the session.
      {"device",
       {},
       "> ",
       "Error: syntax error, unexpected $end, expecting CMD_LIST or CMD_DETAIL (line 1, column 6)\n"},
  };
  for (const TCase &c : cases) {
    TSession session = RunSession(c.input);
    EXPECT_EQ(session.Calls, c.calls) << c.input;
    EXPECT_EQ(session.Out, c.out) << c.input;
    EXPECT_EQ(session.Err, c.err) << c.input;
    // Only exit and quit make Run return true; no input in this table contains them.
    EXPECT_FALSE(session.Quit) << c.input;
  }
}

TEST(CommandParser, ExitEndsTheSessionWithoutPromptAndReadsNoFurther) {
  for (const char *word : {"exit", "quit"}) {
    TSession session = RunSession(std::string(word) + "\nhelp\n");
    EXPECT_TRUE(session.Quit);
    EXPECT_EQ(session.Calls, std::vector<std::string>{"Quit"});
    // No prompt follows the exit line, so standard output has only the first "> ".
    EXPECT_EQ(session.Out, "> ");
    EXPECT_EQ(session.LeftInPipe, "help\n");  // nothing past the line feed was consumed
  }
}

TEST(CommandParser, ErrorRecoveryGoesOnWithTheNextLine) {
  TSession session = RunSession("scan\nfoo bar\nthread status\n");
  EXPECT_EQ(session.Calls, std::vector<std::string>{"ThreadStatus"});
  EXPECT_EQ(session.Out, "> > > > ");
  EXPECT_EQ(
      session.Err,
      "Error: syntax error, unexpected '\\n', expecting CMD_DEVICE or CMD_QUEUE or CMD_CONFIRM (line 2, column 0)\n"
      "Error: syntax error, unexpected COMMAND, expecting '\\n' (line 2, column 7)\n");
}

// About 50,000 bytes on one line. The error at column 16, after "device list list", is the only
// report, the rest of that line is dropped, and the next line runs normally.
TEST(CommandParser, VeryLongLineIsOneErrorAndTheSessionGoesOn) {
  std::string line = "device";
  for (int i = 0; i < 10000; ++i)
    line += " list";
  TSession session = RunSession(line + "\nhelp\n");
  EXPECT_EQ(session.Calls, std::vector<std::string>{"Help"});
  EXPECT_EQ(session.Out, "> > > ");
  EXPECT_EQ(session.Err, "Error: syntax error, unexpected CMD_LIST, expecting '\\n' or CMD_SIZE (line 1, column 16)\n");
}

TEST(ConsoleInput, StopConditionEndsAWaitingRead) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  bool stop = false;
  // The second argument is the stop condition, given in addition to the read end.
  TConsoleInput input(fds[0], [&] { return stop; });
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  // Nothing is ever written and the write end stays open, so only the stop condition can end this
  // read. -1 means no byte, and AtEnd then stays true.
  EXPECT_EQ(input.ReadByte(), -1);  // returns once stop is seen, with no input ever written
  EXPECT_TRUE(input.AtEnd());
  stopper.join();
  close(fds[0]);
  close(fds[1]);
}
