// What a finished UDP port scan says about a host. The scan only sends; the
// analysis manager strikes every port a "port unreachable" answers for, and
// what stands at the end is judged here.
#pragma once

#include <bitset>

#include "devices/NetworkDevice.h"

// Turns the candidates that stood into "udp_port" evidence on device, unless
// their pattern shows the host simply never answers: then the device loses
// every "udp_port" value, earlier ones included.
void ReportOpenUDPPorts(TNetworkDevice &device, const std::bitset<65536> &candidates);
