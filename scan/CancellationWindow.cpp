#include "scan/CancellationWindow.h"

#include <cerrno>
#include <ctime>

void CancellableSleepMs(unsigned milliseconds) {
  struct timespec remaining = {static_cast<time_t>(milliseconds / 1000),
                               static_cast<long>(milliseconds % 1000) * 1000000L};
  TCancellationWindow window;
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}
