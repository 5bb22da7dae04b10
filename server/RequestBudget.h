// The CPU time one request may spend in the classifier. A request is made of
// client texts that are tried against hundreds of rules each; a big enough
// request (hundreds of thousands of header lines) kept a worker busy for
// seconds and, eight at once, starved every other client. The worker thread
// installs a budget for the request; the matching code calls Check() as it
// goes, which throws once the thread has used its CPU time up, and the
// request gets a fault while the service goes on.
#pragma once

#include <chrono>
#include <stdexcept>

class TBudgetExceeded : public std::runtime_error {
 public:
  TBudgetExceeded() : std::runtime_error("The request used up its CPU time budget") {}
};

class TRequestBudget {
 public:
  // Gives the calling thread `cpu` of CPU time from now; the previous budget
  // of the thread (if any) comes back when this object goes.
  explicit TRequestBudget(std::chrono::milliseconds cpu);
  ~TRequestBudget();
  TRequestBudget(const TRequestBudget &) = delete;
  TRequestBudget &operator=(const TRequestBudget &) = delete;

  // Throws TBudgetExceeded when the calling thread's budget is spent; free of
  // cost when the thread has no budget. The clock is read every few calls
  // only: a call is made per rule tried.
  static void Check();

 private:
  long long PreviousDeadline;
};
