// The window over the real engine: closing it while the engine scans shuts
// the engine down within its bounds and leaves no engine thread behind.
// The engine captures on one end of a veth pair inside a network namespace
// made for this test (the other end answers nothing), so nothing leaves the
// machine; needs root.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/FrontEndAccess.h"
#include "tests/common/SharedData.h"
#include "gui/MainWindow.h"
#include "gui/StatusLine.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

// The names of the process's threads, less those of Qt's shared pool (they
// end by themselves after a while unused).
std::vector<std::string> Threads() {
  std::vector<std::string> names;
  if (DIR *tasks = opendir("/proc/self/task")) {
    while (const dirent *entry = readdir(tasks)) {
      if (entry->d_name[0] == '.')
        continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name != "Thread (pooled)")
        names.push_back(name);
    }
    closedir(tasks);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Joined(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names)
    text += name + " ";
  return text;
}

}  // namespace

TEST(WindowEngine, ClosingDuringScansShutsTheEngineDownAndLeavesNoThread) {
  KV_REQUIRE_INPUT(geteuid() == 0, "root, for a network namespace");
  ASSERT_EQ(unshare(CLONE_NEWNET), 0);
  ASSERT_EQ(system("ip link set lo up && ip link add kvw0 type veth peer name kvw0p && "
                   "ip addr add 198.18.200.1/24 dev kvw0 && ip link set kvw0 up && ip link set kvw0p up"),
            0);
  QTemporaryDir dir;
  dir.setAutoRemove(getenv("KEEP_TEST_DIR") == nullptr);
  ASSERT_TRUE(dir.isValid());
  const QString configPath = dir.filePath("scanner.conf");
  {
    QFile config(configPath);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The ARP sweep of the veth's subnet at 10 kbit/s keeps a scanning
    // thread busy for several seconds: the window closes in the middle.
    // Reports and the device store in the test's folder: a store left in
    // the working directory would bring this run's devices into the next.
    // 198.18.200.0/24 is not the lab's own network: nobody is there to agree.
    // A mistyped key: its warning reaches the status line.
    config.write(("iface=kvw0\nhome_net=198.18.200.0/24\nbw_limit=10\nscan_threads=4\nenable_cli=false\n"
                  "colour=blue\nscan_without_asking=true\nlogfile=" +
                  dir.filePath("scanner.log") + "\nreport_dir=" + dir.filePath("output") + "\n")
                     .toUtf8());
  }
  TMessageCatcher messages;
  {
    TMainWindow window(TEngineCalls::Real(), nullptr, ListCaptureAdapters, configPath);
    QTest::qWait(100);  // Qt's own threads start with the first events
    // A sanitizer's helper thread starts with the process's first thread
    // creation: let that happen before the count.
    std::thread([] {}).join();
    const std::vector<std::string> threadsBefore = Threads();
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.IsEngineRunning(); }, 10000)) << messages.Texts.join("; ").toStdString();
    QElapsedTimer started;
    started.start();
    EXPECT_TRUE(WaitFor(
        [&] {
          const TScanStatusCounts counts = GetScanStatus();
          return counts.ThreadsActive > 0 && counts.AddressesScanned > 0;
        },
        15000))
        << "the sweep did not start";
    printf("the sweep was running %lld ms after the engine started\n", static_cast<long long>(started.elapsed()));
    EXPECT_TRUE(
        WaitFor([&] { return window.StatusLine()->History().join("\n").contains("unknown key \"colour\""); }, 5000))
        << "status line: " << window.StatusLine()->History().join(" | ").toStdString();
    window.UpdateListTimer();
    EXPECT_EQ(window.CounterText("ThreadsActive").toInt() > 0, true);

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(window.close());
    const qint64 closingMs = clock.elapsed();
    printf("closing with the engine scanning took %lld ms\n", static_cast<long long>(closingMs));
    EXPECT_LT(closingMs, 30000);
    EXPECT_FALSE(window.IsEngineRunning());
    EXPECT_EQ(GetDeviceCount(), 0u) << "the device table went with the engine";
    EXPECT_TRUE(WaitFor([&] { return Threads() == threadsBefore; }, 5000))
        << "threads now: " << Joined(Threads()) << "; before the engine started: " << Joined(threadsBefore);
  }
  EXPECT_TRUE(messages.Texts.isEmpty()) << messages.Texts.join("; ").toStdString();
}
