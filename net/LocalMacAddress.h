// Hardware address of the local interface the capture device names.
#pragma once

#include <cstdint>
#include <string>

// Fills out (6 bytes) with the hardware address of the interface whose name
// the capture device name is; raises "unable to get local MAC address" when
// no interface of that name has one.
void GetLocalMacAddress(const std::string &deviceName, uint8_t *out);
