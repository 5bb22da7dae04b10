// A condition variable with its own mutex. Waits are the engine's only
// cancellation points: a thread cancelled while waiting leaves the wait with
// the mutex held, and the TLocker around the wait releases it on unwinding.
#pragma once

#include <pthread.h>

class TCondition {
 public:
  TCondition();
  ~TCondition();
  TCondition(const TCondition &) = delete;
  TCondition &operator=(const TCondition &) = delete;

  void Lock();
  void Unlock();
  // The caller holds the mutex.
  void Wait();
  // Waits until the current time in whole seconds plus seconds, so the wait
  // lasts between seconds-1 and seconds; time-out and wake-up look the same.
  void TimedWait(unsigned seconds);
  void Broadcast();

  pthread_mutex_t *GetMutex() { return &Mutex; }

 private:
  pthread_mutex_t Mutex;
  pthread_cond_t Condition;
};
