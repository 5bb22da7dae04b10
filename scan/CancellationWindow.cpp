#include "scan/CancellationWindow.h"

#include <cerrno>
#include <ctime>

namespace {

// A condition nobody signals: waiting on it is a sleep whose cancellation
// point is the one the threads library (and ThreadSanitizer) knows best.
class TSleepCondition {
 public:
  TSleepCondition() {
    pthread_mutex_init(&Mutex, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&Condition, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_mutex_lock(&Mutex);
  }
  ~TSleepCondition() {
    pthread_mutex_unlock(&Mutex);
    pthread_cond_destroy(&Condition);
    pthread_mutex_destroy(&Mutex);
  }
  TSleepCondition(const TSleepCondition &) = delete;
  TSleepCondition &operator=(const TSleepCondition &) = delete;

  // Returns at the deadline; a cancellation acts inside the wait.
  void WaitUntil(const struct timespec &deadline) {
    TCancellationWindow window;
    while (pthread_cond_timedwait(&Condition, &Mutex, &deadline) != ETIMEDOUT) {
    }
  }

 private:
  pthread_mutex_t Mutex;
  pthread_cond_t Condition;
};

}  // namespace

void CancellableSleepMs(unsigned milliseconds) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const long nanoseconds = deadline.tv_nsec + static_cast<long>(milliseconds % 1000) * 1000000L;
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000) + nanoseconds / 1000000000L;
  deadline.tv_nsec = nanoseconds % 1000000000L;
  TSleepCondition sleeper;
  sleeper.WaitUntil(deadline);
}
