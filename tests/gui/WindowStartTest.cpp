// What the window does around the engine's start: it refuses to start
// without the right to capture, it gives the engine's console its input
// when standard input is no terminal (a desktop launcher), and its status
// line shows the engine's messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "console/ConsoleInput.h"
#include "gui/ConsoleBridge.h"
#include "gui/ConsolePanel.h"
#include "gui/MainWindow.h"
#include "gui/StartCheck.h"
#include "gui/StatusLine.h"
#include "gui/SyntheticDevices.h"
#include "tests/gui/GuiTestSupport.h"

// The effective set is read only from the CapEff hex field. Capture needs both the 0x1000 and
// 0x2000 bits; either one alone is not enough. An absent field, a field that cannot be parsed, or
// an empty text gives 0.
TEST(StartCheck, CaptureNeedsTheRawSocketAndAdminCapabilities) {
  struct TCase {
    const char *Status;
    uint64_t Capabilities;
    bool CanCapture;
  };
  // CapEff is found among other fields, whatever their order.
  const TCase cases[] = {
      {"Name:\tkelvane-window\nCapInh:\t0000000000000000\nCapEff:\t000001ffffffffff\n", 0x1ffffffffffull, true},
      {"CapEff:\t0000000000000000\n", 0, false},
      {"CapEff:\t0000000000003000\n", 0x3000, true},   // both given to the program with setcap
      {"CapEff:\t0000000000002000\n", 0x2000, false},  // cap_net_raw alone
      {"CapEff:\t0000000000001000\n", 0x1000, false},  // cap_net_admin alone
      {"CapPrm:\t000001ffffffffff\n", 0, false},       // permitted is not effective
      {"CapEff:\tzz\n", 0, false},
      {"", 0, false},
  };
  for (const TCase &c : cases) {
    EXPECT_EQ(TStartCheck::EffectiveCapabilities(c.Status), c.Capabilities) << c.Status;
    EXPECT_EQ(TStartCheck::CanCapture(TStartCheck::EffectiveCapabilities(c.Status)), c.CanCapture) << c.Status;
  }
}

// When capture is allowed, Refuse shows nothing and returns 0. When it is not, it shows exactly
// one message and returns a non-zero status. That message names both sudo with the given program
// path and setcap.
TEST(StartCheck, WithoutRightsTheUserIsToldWhatToDoAndTheStatusIsNotZero) {
  TMessageCatcher messages;
  EXPECT_EQ(TStartCheck::Refuse(nullptr, true, "/usr/bin/kelvane-window"), 0);
  EXPECT_TRUE(messages.Texts.isEmpty());
  const int status = TStartCheck::Refuse(nullptr, false, "/usr/bin/kelvane-window");
  EXPECT_NE(status, 0);
  ASSERT_EQ(messages.Texts.size(), 1);
  EXPECT_TRUE(messages.Texts[0].contains("sudo /usr/bin/kelvane-window")) << messages.Texts[0].toStdString();
  EXPECT_TRUE(messages.Texts[0].contains("setcap")) << messages.Texts[0].toStdString();
}

// A timestamp prefix ending in "-- " or a "> " prompt is stripped, and Error, ERROR or Warning at
// the start sets the severity. Lines that are only command output, a bare prompt, or empty are not
// shown.
TEST(StatusLine, ParsesTheLinesMeantForTheUser) {
  struct TCase {
    const char *Line;
    bool Shown;
    TStatusLine::TSeverity Severity;
    const char *Text;
  };
  const TCase cases[] = {
      {"Dec 14 03:30:02 GMT -- New device: 198.18.1.20 (02:4B:56:00:01:14).", true, TStatusLine::Info,
       "New device: 198.18.1.20 (02:4B:56:00:01:14)."},
      {"Dec  4 03:30:02 UTC -- ERROR: oops", true, TStatusLine::Error, "ERROR: oops"},  // ConsoleError
      {"Error: No RootCert.pem in /run/kelvane", true, TStatusLine::Error, "Error: No RootCert.pem in /run/kelvane"},
      {"> Warning: home_net given twice", true, TStatusLine::Warning, "Warning: home_net given twice"},
      {"Dec 14 03:30:02 GMT -- Warning: slow", true, TStatusLine::Warning, "Warning: slow"},
      {"198.18.1.20   02:4B:56:00:01:14   Axis", false, TStatusLine::Info, ""},  // command output
      {"> ", false, TStatusLine::Info, ""},
      {"", false, TStatusLine::Info, ""},
  };
  for (const TCase &c : cases) {
    TStatusLine::TSeverity severity = TStatusLine::Info;
    QString text;
    EXPECT_EQ(TStatusLine::ParseLine(c.Line, severity, text), c.Shown) << c.Line;
    if (c.Shown) {
      EXPECT_EQ(severity, c.Severity) << c.Line;
      EXPECT_EQ(text, c.Text) << c.Line;
    }
  }
}

// Output is buffered until a newline, so a line split across two writes shows as one. A shown
// Error stays while later Info news goes only to the tooltip, but a Warning replaces it. History
// stops growing at HistoryLines.
TEST(StatusLine, LinesCutBetweenOutputsAndErrorsHeldAgainstNews) {
  TStatusLine line;
  line.TakeOutput("Dec 14 03:30:02 GMT -- New dev");
  EXPECT_TRUE(line.text().isEmpty()) << "a line not ended yet waits";
  line.TakeOutput("ice: 198.18.1.20.\nsome command output\n");
  EXPECT_EQ(line.text(), "New device: 198.18.1.20.");
  line.TakeOutput("Error: The service at localhost:8443 cannot be reached\n");
  EXPECT_EQ(line.ShownSeverity(), TStatusLine::Error);
  line.TakeOutput("Dec 14 03:30:05 GMT -- New device: 198.18.1.21.\n");
  EXPECT_EQ(line.text(), "Error: The service at localhost:8443 cannot be reached") << "news does not hide an error";
  EXPECT_TRUE(line.toolTip().contains("New device: 198.18.1.21.")) << "but is kept in the tooltip";
  line.Show(TStatusLine::Warning, "Warning: another matter");
  EXPECT_EQ(line.text(), "Warning: another matter");
  for (int index = 0; index < 20; ++index)
    line.Show(TStatusLine::Info, QString("line %1").arg(index));
  EXPECT_EQ(line.History().size(), TStatusLine::HistoryLines);
  EXPECT_EQ(line.text(), "line 19");
}

namespace {

// An engine whose Main starts a console reader, as the real engine's
// console thread reads standard input from its start.
struct TReadingEngine {
  // Supplies every engine call except Main and TakeMessage, which Calls replaces.
  TSyntheticDevices Devices;
  std::thread Reader;
  // The reader's stop test polls this flag.
  std::atomic<bool> Stop{false};
  // Guards Received and Ended, which the reader thread writes and the test reads.
  std::mutex Lock;
  std::string Received;
  bool Ended = false;
  // Handed out by TakeMessage in the order they were pushed.
  std::vector<std::pair<int, std::string>> Messages;

  TEngineCalls Calls() {
    TEngineCalls calls = Devices.Calls();
    // Main returns true at once, while the reader thread goes on reading standard input.
    calls.Main = [this](int, char **) {
      Reader = std::thread([this] {
        TConsoleInput input(STDIN_FILENO, [this] { return Stop.load(); });
        std::string line;
        // Ended is set only when the read ends with no line, e.g. at end of input or when stopped.
        const bool got = input.ReadLine(line, 256);
        std::lock_guard<std::mutex> guard(Lock);
        Received = got ? line : std::string();
        Ended = !got;
      });
      // Time for the reader's first look at its input, as the engine's
      // console thread has before the window's start-up goes on.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return true;
    };
    // Returns false while the queue is empty; otherwise it takes out the front message.
    calls.TakeMessage = [this](int &severity, std::string &text) {
      if (Messages.empty())
        return false;
      severity = Messages.front().first;
      text = Messages.front().second;
      Messages.erase(Messages.begin());
      return true;
    };
    return calls;
  }
  // Stops and joins the reader, so it does not outlive the members it uses. The joinable check
  // covers a Main that never ran and a reader the test already joined.
  ~TReadingEngine() {
    Stop = true;
    if (Reader.joinable())
      Reader.join();
  }
};

// Standard input replaced by /dev/null while it lives: a program started
// from a desktop launcher.
class TNoTerminalInput {
 public:
  // The real standard input is kept in Saved, and /dev/null takes descriptor 0. The extra
  // descriptor opened for it is closed.
  TNoTerminalInput() {
    Saved = dup(STDIN_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
  }
  // The saved descriptor goes back to 0, and the copy is closed.
  ~TNoTerminalInput() {
    dup2(Saved, STDIN_FILENO);
    close(Saved);
  }

 private:
  int Saved;
};

}  // namespace

// The launcher comes before the engine, so the reader started by Main already sees /dev/null. The
// line typed into the panel must reach the engine's console, ending in its newline.
TEST(WindowStart, ConsolePanelWorksWhenStandardInputIsNoTerminal) {
  QTemporaryDir dir;
  QFile config(dir.filePath("scanner.conf"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.close();
  TNoTerminalInput launcher;
  TReadingEngine engine;
  {
    // Output is captured before the window exists and restored only after it closes.
    TConsoleBridge console;
    ASSERT_TRUE(console.CaptureOutput());
    TMainWindow window(engine.Calls(), &console, TConfigurationDialog::TAdapterLister(), config.fileName());
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.IsEngineRunning(); }));
    window.ConsolePanel()->Input()->setText("device list");
    QTest::keyClick(window.ConsolePanel()->Input(), Qt::Key_Return);
    // Waits until the reader got a line or reached the end of its input.
    const bool received = WaitFor([&] {
      std::lock_guard<std::mutex> guard(engine.Lock);
      return !engine.Received.empty() || engine.Ended;
    });
    // The reader is stopped and joined before the checks read Received without the lock. After the
    // join, the destructor's joinable check skips a second join.
    engine.Stop = true;
    engine.Reader.join();
    window.close();
    console.Restore();
    EXPECT_TRUE(received);
    EXPECT_EQ(engine.Received, "device list\n") << (engine.Ended ? "the console read the end of its input" : "");
  }
}

// Text written to stderr reaches the status line with Error severity. A Warning later taken from
// the engine through TakeMessage then replaces it.
TEST(WindowStart, StatusLineShowsTheEngineOutputAndTypedMessages) {
  QTemporaryDir dir;
  QFile config(dir.filePath("scanner.conf"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.close();
  TReadingEngine engine;
  TConsoleBridge console;
  ASSERT_TRUE(console.CaptureOutput());
  TMainWindow window(engine.Calls(), &console, TConfigurationDialog::TAdapterLister(), config.fileName());
  window.show();
  ASSERT_TRUE(WaitFor([&] { return window.IsEngineRunning(); }));
  // The flush makes the line reach the captured stream at once.
  fprintf(stderr, "Error: There is no RootCert.pem in %s.\n", qPrintable(dir.path()));
  fflush(stderr);
  EXPECT_TRUE(WaitFor([&] { return window.StatusLine()->text().contains("There is no RootCert.pem"); }))
      << window.StatusLine()->text().toStdString();
  EXPECT_EQ(window.StatusLine()->ShownSeverity(), TStatusLine::Error);
  engine.Messages.push_back({TStatusLine::Warning, "Warning: home_net is given twice; line 7 wins."});
  EXPECT_TRUE(WaitFor([&] { return window.StatusLine()->text() == "Warning: home_net is given twice; line 7 wins."; }));
  // Here standard input is the real one, and Stop lets the reader end so the destructor can join
  // it.
  engine.Stop = true;
  window.close();
  console.Restore();
}
