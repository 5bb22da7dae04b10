#include "scan/SocketGuard.h"

#include "base/TollardUtils.h"

void TSocketGuard::Close() {
  if (Descriptor < 0)
    return;
  CloseSocket(Descriptor);
  Descriptor = -1;
}
