// Reader of LLDP announcements (IEEE 802.1AB): what a switch, access point
// or IP phone tells its neighbours about itself. The frame dispatch gives it
// the LLDPDU of every frame of EtherType 0x88cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/MacAddress.h"
#include "packets/FrameFinding.h"

// Appends one "lldp" finding for the LLDPDU in bytes (the bytes after the
// Ethernet header), sent from source: chassis id, port id, system name and
// description, enabled capabilities as names ("Bridge, Router") and the first
// IPv4 management address. Its subject is the device of that address (Mac:
// source) when there is one, else the device of source. Reads the TLVs up to
// the End TLV, the first one that runs past length, or the end; nothing when
// no TLV of these was read.
void DecodeLLDP(const uint8_t *bytes, size_t length, const TMacAddress &source, TFrameFindings &out);

// The names of the capability bits set in capabilities, lowest bit first,
// joined by ", "; a bit 802.1AB does not name is "bit N".
std::string LLDPCapabilitiesText(uint16_t capabilities);
