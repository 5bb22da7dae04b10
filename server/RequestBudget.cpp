#include "server/RequestBudget.h"

#include <ctime>

namespace {

constexpr long long NoDeadline = 0;
constexpr unsigned CallsBetweenClockReads = 16;

thread_local long long ThreadDeadline = NoDeadline;  // thread CPU time, nanoseconds
// Wall-clock time before which the budget cannot be spent: a thread uses at
// most as much CPU time as passes on the wall clock. Reading the thread's CPU
// clock is a system call (a few microseconds on a loaded machine, and a call
// is made per rule tried); the monotonic clock is read without one. So the
// CPU clock is read only once the wall clock has passed this point.
thread_local long long WallCheckPoint = 0;  // monotonic time, nanoseconds
thread_local unsigned CallsSinceClockRead = 0;

long long Nanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long long ThreadCpuNanoseconds() { return Nanoseconds(CLOCK_THREAD_CPUTIME_ID); }

// The wall-clock point at which the CPU time left could first be used up.
void ScheduleNextCpuRead(long long cpuNow) {
  WallCheckPoint = Nanoseconds(CLOCK_MONOTONIC) + (ThreadDeadline - cpuNow);
}

}  // namespace

TRequestBudget::TRequestBudget(std::chrono::milliseconds cpu) : PreviousDeadline(ThreadDeadline) {
  const long long cpuNow = ThreadCpuNanoseconds();
  ThreadDeadline = cpuNow + std::chrono::duration_cast<std::chrono::nanoseconds>(cpu).count();
  ScheduleNextCpuRead(cpuNow);
  CallsSinceClockRead = 0;
}

TRequestBudget::~TRequestBudget() {
  ThreadDeadline = PreviousDeadline;
  // The restored budget's check point is unknown here: read its clock soon.
  WallCheckPoint = 0;
}

void TRequestBudget::Check() {
  if (ThreadDeadline == NoDeadline || ++CallsSinceClockRead < CallsBetweenClockReads)
    return;
  CallsSinceClockRead = 0;
  if (Nanoseconds(CLOCK_MONOTONIC) < WallCheckPoint)
    return;
  const long long cpuNow = ThreadCpuNanoseconds();
  if (cpuNow > ThreadDeadline)
    throw TBudgetExceeded();
  ScheduleNextCpuRead(cpuNow);
}
