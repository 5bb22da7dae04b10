#include "net/LocalMacAddress.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

// On Linux the capture device name is the interface name itself, so the
// interface is asked directly instead of searching an adapter list.
void GetLocalMacAddress(const std::string &deviceName, uint8_t *out) {
  struct ifreq request {};
  if (deviceName.empty() || deviceName.size() >= sizeof request.ifr_name)
    throw std::runtime_error("unable to get local MAC address");
  memcpy(request.ifr_name, deviceName.data(), deviceName.size());
  int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0)
    return;  // cannot ask the system at all: leave the output untouched
  int result = ioctl(probe, SIOCGIFHWADDR, &request);
  close(probe);
  if (result != 0)
    throw std::runtime_error("unable to get local MAC address");
  memcpy(out, request.ifr_hwaddr.sa_data, 6);
}
