// The CPU budget of a request: it must run out after the CPU time given, not
// after wall-clock time, and not long after the time is spent (the CPU
// clock is read only once enough wall-clock time has passed).
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "server/RequestBudget.h"

namespace {

double ThreadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + now.tv_nsec / 1e6;
}

// Calls Check() while using CPU until it throws or 2 s of CPU time pass;
// the CPU milliseconds used until it threw, or -1.
double CpuUsedUntilExceeded() {
  const double start = ThreadCpuMilliseconds();
  volatile unsigned sink = 0;
  while (ThreadCpuMilliseconds() - start < 2000) {
    for (unsigned i = 0; i < 1000; ++i)
      sink = sink + i;
    try {
      TRequestBudget::Check();
    } catch (const TBudgetExceeded &) {
      return ThreadCpuMilliseconds() - start;
    }
  }
  return -1;
}

TEST(RequestBudgetTest, RunsOutAfterItsCpuTime) {
  TRequestBudget budget(std::chrono::milliseconds(50));
  const double used = CpuUsedUntilExceeded();
  EXPECT_GE(used, 45);
  EXPECT_LT(used, 500);
}

// Waiting uses no CPU time: after a sleep longer than the budget, the
// request still has its time.
TEST(RequestBudgetTest, WallClockTimeAloneDoesNotSpendIt) {
  TRequestBudget budget(std::chrono::milliseconds(30));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int call = 0; call < 1000; ++call)
    EXPECT_NO_THROW(TRequestBudget::Check());
}

TEST(RequestBudgetTest, InnerBudgetEndsAndTheOuterOneComesBack) {
  TRequestBudget outer(std::chrono::milliseconds(40));
  { TRequestBudget inner(std::chrono::seconds(100)); }
  const double used = CpuUsedUntilExceeded();
  EXPECT_GE(used, 35);
  EXPECT_LT(used, 500);
}

TEST(RequestBudgetTest, WithoutBudgetCheckNeverThrows) {
  for (int call = 0; call < 100000; ++call)
    ASSERT_NO_THROW(TRequestBudget::Check());
}

}  // namespace
