// The three calls that carry every raw frame of the scanning subsystem out of
// the sniffer's capture handle. Each waits for the bandwidth limiter first.
#pragma once

#include <cstdint>

#include "net/IPAddress.h"

class TScanContext;

// Injects one complete Ethernet frame; length on success, 0 on failure (or
// when no capture is open). A sent frame is counted by the bandwidth limiter.
int SendFrame(const TScanContext &context, const uint8_t *frame, int length);
// Puts an Ethernet header before a complete IPv4 packet, addressed to the
// next hop's MAC (see TNextHopResolver); 0 when the MAC cannot be found.
int SendIPPacket(const TScanContext &context, const uint8_t *packet, int length);
// Puts a 20-byte IPv4 header (protocol 6, TTL 255, random identification,
// from the adapter's address) before segment; nothing is sent for a null
// segment or a length of 0 or less.
int SendTCPSegment(const TScanContext &context, const TIPAddress &target, const uint8_t *segment, int length);
