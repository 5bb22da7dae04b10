// Scoped lock: locks in the constructor, unlocks in the destructor, also when
// the scope is left by an exception or by a thread's cancellation.
#pragma once

#include <pthread.h>

#include <mutex>

#include "base/Condition.h"

class TLocker {
 public:
  explicit TLocker(pthread_mutex_t *mutex) : Mutex(mutex) { pthread_mutex_lock(Mutex); }
  explicit TLocker(std::mutex &mutex) : TLocker(mutex.native_handle()) {}
  explicit TLocker(TCondition &condition) : TLocker(condition.GetMutex()) {}
  ~TLocker() { pthread_mutex_unlock(Mutex); }
  TLocker(const TLocker &) = delete;
  TLocker &operator=(const TLocker &) = delete;

 private:
  pthread_mutex_t *Mutex;
};
