// Lets a deferred cancellation act inside one blocking call of a probe (a
// sleep, poll, read or waitpid), whatever the thread's state was before, and
// restores that state afterwards. Outside such windows a scanning thread
// cannot be cancelled, so a kill never lands half-way through updating
// shared state; whatever the probe holds is released by its guards while the
// cancellation unwinds the stack.
#pragma once

#include <pthread.h>

class TCancellationWindow {
 public:
  TCancellationWindow() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &PreviousState); }
  ~TCancellationWindow() { pthread_setcancelstate(PreviousState, nullptr); }
  TCancellationWindow(const TCancellationWindow &) = delete;
  TCancellationWindow &operator=(const TCancellationWindow &) = delete;

 private:
  int PreviousState = PTHREAD_CANCEL_ENABLE;
};

// The pause between two probes, during which a kill may act.
void CancellableSleepMs(unsigned milliseconds);
