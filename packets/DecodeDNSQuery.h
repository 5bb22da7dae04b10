// Reader of DNS queries (RFC 1035): the names a device looks up, which often
// are its maker's services. The frame dispatch gives it the payload of every
// UDP datagram to port 53.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packets/FrameFinding.h"

// For a standard query (QR=0, opcode 0), appends a "looked_up_name" finding
// of the sender, source "dns", for each distinct question name (lower case,
// no trailing dot), at most 16 for one message. Names under .arpa (reverse
// lookups) and .local (mDNS names asked of a unicast server) say nothing of
// the device's maker and are left out.
void DecodeDNSQuery(const uint8_t *bytes, size_t length, TFrameFindings &out);
