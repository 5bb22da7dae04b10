// The outside-program runner: output through the pipe, no shell, nothing of
// the engine inherited, and a child that is killed and reaped with its owner.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "scan/ChildProcess.h"

namespace {

// Everything the child writes, read until end of output (bounded).
std::string ReadAll(TChildProcess &child) {
  std::string output;
  for (int turn = 0; turn < 100; ++turn) {
    const TChildProcess::TReadStatus status = child.Read(output, 100);
    if (status == TChildProcess::TReadStatus::End || status == TChildProcess::TReadStatus::Error)
      break;
  }
  return output;
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  TChildProcess child;
  ASSERT_TRUE(child.Start({"printf", "%s|", "a b", "$(id)", ";rm -rf /", "198.18.1.20"}));
  EXPECT_EQ(ReadAll(child), "a b|$(id)|;rm -rf /|198.18.1.20|");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(ChildProcess, InheritsNothingButTheStandardDescriptors) {
  const int extra = socket(AF_INET, SOCK_DGRAM, 0);  // deliberately without close-on-exec
  ASSERT_GE(extra, 0);
  TChildProcess child;
  ASSERT_TRUE(child.Start({"sh", "-c", "ls /proc/$$/fd"}));
  EXPECT_EQ(ReadAll(child), "0\n1\n2\n");
  child.Wait();
  close(extra);
}

TEST(ChildProcess, StandardInputIsEmpty) {
  TChildProcess child;
  ASSERT_TRUE(child.Start({"wc", "-c"}));
  EXPECT_EQ(ReadAll(child), "0\n");
}

TEST(ChildProcess, MissingProgramDoesNotStart) {
  TChildProcess child;
  EXPECT_FALSE(child.Start({"/nonexistent/kvscan-no-such-program"}));
  EXPECT_FALSE(child.Start({}));
}

TEST(ChildProcess, OwnerEndsAndReapsARunningChild) {
  pid_t pid;
  {
    TChildProcess child;
    ASSERT_TRUE(child.Start({"sleep", "30"}));
    pid = child.GetPid();
    ASSERT_EQ(kill(pid, 0), 0);
  }
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "killed and reaped, no zombie left";
}

TEST(ChildProcess, ReadTimesOutWhileTheChildIsQuiet) {
  TChildProcess child;
  ASSERT_TRUE(child.Start({"sleep", "30"}));
  std::string output;
  EXPECT_EQ(child.Read(output, 50), TChildProcess::TReadStatus::Timeout);
  child.Kill();
  EXPECT_EQ(child.GetPid(), -1);
}

}  // namespace
