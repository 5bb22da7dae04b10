/*
 * Wraps one pthread mutex and condition variable; the two waits enable deferred cancellation only
 * while they block, so a stop request ends a blocked thread there and nowhere else.
 */
#include "base/Condition.h"

#include <ctime>

namespace {

// Lets a deferred cancellation act inside one blocking call, whatever the
// thread's state was before; restores that state afterwards.
class TCancellationWindow {
 public:
  TCancellationWindow() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &PreviousState); }
  ~TCancellationWindow() { pthread_setcancelstate(PreviousState, nullptr); }

 private:
  int PreviousState = PTHREAD_CANCEL_ENABLE;
};

}  // namespace

TCondition::TCondition() {
  pthread_mutex_init(&Mutex, nullptr);
  pthread_cond_init(&Condition, nullptr);
}

TCondition::~TCondition() {
  pthread_cond_destroy(&Condition);
  pthread_mutex_destroy(&Mutex);
}

void TCondition::Lock() { pthread_mutex_lock(&Mutex); }
void TCondition::Unlock() { pthread_mutex_unlock(&Mutex); }

void TCondition::Wait() {
  TCancellationWindow window;
  pthread_cond_wait(&Condition, &Mutex);
}

void TCondition::TimedWait(unsigned seconds) {
  // Whole seconds with no nanoseconds: called at 10.7 s with 5, the deadline is 15.0 s, so the
  // wait lasts at most 4.3 s.
  struct timespec deadline = {time(nullptr) + static_cast<time_t>(seconds), 0};
  TCancellationWindow window;
  pthread_cond_timedwait(&Condition, &Mutex, &deadline);
}

void TCondition::Broadcast() { pthread_cond_broadcast(&Condition); }
