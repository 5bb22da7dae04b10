// The console bridge: engine output reaches the window (and still the
// original standard output), and lines typed in the window reach standard
// input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <cstdio>
#include <string>

#include "gui/ConsoleBridge.h"
#include "tests/gui/GuiTestSupport.h"

TEST(ConsoleBridge, OutputOfEveryThreadReachesTheWindowInOrder) {
  TConsoleBridge bridge;
  ASSERT_TRUE(bridge.CaptureOutput());
  printf("first line\n");
  std::thread other([] {
    fprintf(stderr, "from another thread\n");
    printf("last line\n");
  });
  other.join();
  QString taken;
  EXPECT_TRUE(WaitFor([&] { return (taken += bridge.TakeOutput()).contains("last line\n"); }));
  bridge.Restore();
  EXPECT_EQ(taken.toStdString(), "first line\nfrom another thread\nlast line\n");
}

TEST(ConsoleBridge, OutputStillBufferedAtRestoreIsKept) {
  TConsoleBridge bridge;
  ASSERT_TRUE(bridge.CaptureOutput());
  printf("no line feed yet");
  bridge.Restore();
  EXPECT_EQ(bridge.TakeOutput().toStdString(), "no line feed yet");
}

TEST(ConsoleBridge, LinesGoToStandardInputWithoutBlocking) {
  TConsoleBridge bridge;
  EXPECT_FALSE(bridge.SendLine("help")) << "nothing reads yet";
  ASSERT_TRUE(bridge.TakeOverInput());
  EXPECT_TRUE(bridge.SendLine("device list"));
  EXPECT_TRUE(bridge.SendLine("two\nlines"));  // one command line stays one line
  char buffer[64] = {};
  size_t got = 0;
  while (got < 22) {
    const ssize_t part = read(STDIN_FILENO, buffer + got, sizeof buffer - 1 - got);
    ASSERT_GT(part, 0);
    got += static_cast<size_t>(part);
  }
  EXPECT_EQ(std::string(buffer, got), "device list\ntwo lines\n");
  // A full pipe refuses lines instead of stopping the window.
  int accepted = 0;
  while (bridge.SendLine(QString(100, 'x')) && accepted < 10000)
    ++accepted;
  EXPECT_LT(accepted, 10000);
  bridge.Restore();
}
