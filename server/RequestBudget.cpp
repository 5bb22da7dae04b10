#include "server/RequestBudget.h"

#include <ctime>

namespace {

constexpr long long NoDeadline = 0;
constexpr unsigned CallsBetweenClockReads = 16;

thread_local long long ThreadDeadline = NoDeadline;  // thread CPU time, nanoseconds
thread_local unsigned CallsSinceClockRead = 0;

long long ThreadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

TRequestBudget::TRequestBudget(std::chrono::milliseconds cpu) : PreviousDeadline(ThreadDeadline) {
  ThreadDeadline = ThreadCpuNanoseconds() + std::chrono::duration_cast<std::chrono::nanoseconds>(cpu).count();
  CallsSinceClockRead = 0;
}

TRequestBudget::~TRequestBudget() { ThreadDeadline = PreviousDeadline; }

void TRequestBudget::Check() {
  if (ThreadDeadline == NoDeadline || ++CallsSinceClockRead < CallsBetweenClockReads)
    return;
  CallsSinceClockRead = 0;
  if (ThreadCpuNanoseconds() > ThreadDeadline)
    throw TBudgetExceeded();
}
