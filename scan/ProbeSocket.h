// The socket steps the service and telnet probes share. Every blocking call
// sits in a cancellation window, so a scheduler kill frees the probe's socket
// (through its guard) wherever it waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

#include "net/IPAddress.h"
#include "scan/ProbeDeadline.h"

namespace ProbeSocket {

// A connected stream socket, or -1 (logged as "Failed to create socket." or
// "connect() to %s failed."); the connection is given up at the deadline.
int ConnectTCP(const TIPAddress &target, uint16_t port, const TProbeDeadline &deadline);
// True when data (or the end) can be read within timeoutMs and before the
// deadline.
bool WaitReadable(int socket, int timeoutMs, const TProbeDeadline &deadline);
// One recv() of at most count bytes, inside a cancellation window.
ssize_t Receive(int socket, uint8_t *buffer, size_t count);
// Sends every byte; false on the first failure.
bool SendAll(int socket, const uint8_t *bytes, size_t count);
// Unescapes the escaped request text, logs "Sending: ..." and sends it;
// false (logged as "send() to %s failed.") when a send fails.
bool SendRequest(int socket, const std::string &escapedText, const TIPAddress &target);

}  // namespace ProbeSocket
