// Reader of clear-text HTTP/1.x requests (RFC 9112): the name a client asked
// for and how it calls itself. The frame dispatch gives it the payload of TCP
// segments to the usual HTTP ports and of any segment that LooksLikeHTTPRequest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packets/FrameFinding.h"

// True when bytes start with a known method and a space ("GET "): a cheap
// test before DecodeHTTPRequest for segments to other ports.
bool LooksLikeHTTPRequest(const uint8_t *bytes, size_t length);

// For a segment that starts with a complete request line "METHOD target
// HTTP/1.x" of a known method, appends the sender's findings from the header
// fields before the empty line or the end of the segment (only lines whose
// end is in the segment):
//   Host        "looked_up_name", source "http": lower case, without port
//               and trailing dot; none for an IPv4 or IPv6 literal
//   User-Agent  "http_user_agent"
void DecodeHTTPRequest(const uint8_t *bytes, size_t length, TFrameFindings &out);
