// Reader of multicast DNS messages (RFC 6762) as DNS-SD (RFC 6763) uses
// them: the services a device announces and the ones it asks for. The frame
// dispatch gives it the payload of every UDP datagram of port 5353.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packets/FrameFinding.h"

// Appends "mdns" findings of the sender, at most 16 for one message.
//
// A response (QR=1) gives one finding of role "announce" per service
// instance its records name (PTR from a service type to an instance, SRV,
// TXT), in the order of first mention:
//   service   the service type without its domain: "_ipp._tcp"
//   instance  the instance's own label: "Office Printer"
//   host      the SRV target without ".local" ("printer" for
//             "printer.local"); when the instance has no SRV, the one host
//             the A/AAAA records name, if they name exactly one
//   model     "key=value" of the TXT key that names a model, the first
//             present of md, model, ty, am, usb_MDL, product, mdl
//   txt       the other TXT strings joined by "; " (cut to the form's bound)
// An answer of the service type enumeration ("_services._dns-sd._udp")
// gives a finding with the service only. A response that names no service
// but has A/AAAA records gives one finding with the first host.
//
// A query (QR=0) gives one finding of role "query" per distinct service its
// questions ask for ("_services._dns-sd._udp" for the enumeration).
void DecodeMDNS(const uint8_t *bytes, size_t length, TFrameFindings &out);
