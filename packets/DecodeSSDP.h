// Reader of SSDP messages (UPnP Device Architecture 1.1, section 1): a
// device's announcements, its answers to searches and its own searches. The
// frame dispatch gives it the payload of every UDP datagram from or to port
// 1900.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packets/FrameFinding.h"

// Appends one "ssdp" finding of the sender:
//   "NOTIFY * HTTP/1.1"    role "notify",   target NT
//   "HTTP/1.1 200 OK"      role "response", target ST
//   "M-SEARCH * HTTP/1.1"  role "search",   target ST
// with server (SERVER), usn (USN) and location (LOCATION); and, for a search
// with a USER-AGENT field, an "http_user_agent" finding. Nothing for another
// start line or a message with none of these fields. Field names compare
// without case; only lines whose end was captured are read.
void DecodeSSDP(const uint8_t *bytes, size_t length, TFrameFindings &out);
