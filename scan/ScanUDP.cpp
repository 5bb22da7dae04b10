#include "scan/ScanUDP.h"

#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "base/Log.h"
#include "scan/UDPPortTable.h"
#include "scan/ScanContext.h"
#include "scan/CancellationWindow.h"
#include "scan/ScanResult.h"
#include "scan/ScanThread.h"
#include "scan/SocketGuard.h"

std::unique_ptr<TScanResult> TScanUDP::Run(TScanThread *thread) {
  KV_LOG(DEBUG_SCAN, "Initiating a UDP port scan against %s.\n", Target.ToString().c_str());
  TSocketGuard socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.IsValid()) {
    ConsoleError("Error creating socket for UDP scan against %s.\n", Target.ToString().c_str());
    return std::make_unique<TScanResult>(Target);
  }
  struct sockaddr_in destination;
  memcpy(&destination, Target.GetSockAddr(), sizeof destination);
  for (size_t index = 0; UDPPortTable[index] > 0; ++index) {
    if (thread->IsTerminated())
      return nullptr;  // the guard closes the socket
    thread->GetContext().WaitForBandwidth();
    destination.sin_port = htons(static_cast<uint16_t>(UDPPortTable[index] & 0xFFFF));
    if (sendto(socket.Get(), "", 0, 0, reinterpret_cast<struct sockaddr *>(&destination), sizeof destination) < 0)
      KV_LOG(DEBUG_SCAN, "sendto() to %s failed.\n", Target.ToString().c_str());
    CancellableSleepMs(PacingMs);
  }
  socket.Close();
  return std::make_unique<TScanResult>(Target);
}
