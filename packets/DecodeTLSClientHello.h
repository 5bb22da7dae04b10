// Reader of TLS ClientHello messages (RFC 8446 4.1.2, RFC 5246 7.4.1.2): the
// server name a client asks for and a fingerprint of how its TLS library
// opens a connection. The frame dispatch gives it TCP payloads that
// LooksLikeTLSClientHello.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "packets/FrameFinding.h"

// True when bytes start with a handshake record of version 3.x whose first
// message is a ClientHello: a cheap test before DecodeTLSClientHello.
bool LooksLikeTLSClientHello(const uint8_t *bytes, size_t length);

// For a segment that starts with a TLS record holding a ClientHello,
// appends the sender's findings:
//   "looked_up_name", source "tls": the first host_name of the server_name
//     extension, when that extension is in the segment whole (lower case,
//     without trailing dot; none for an IPv4 literal);
//   "tls_client": only when the whole ClientHello is in the segment's first
//     record and well formed; text is its canonical text
//       "version,ciphers,extensions,groups,point formats"
//     (decimal numbers, lists joined by "-", the GREASE values of RFC 8701
//     left out, extensions in the order sent: the public JA3 method) and
//     fingerprint the MD5 of the text in lower-case hex.
void DecodeTLSClientHello(const uint8_t *bytes, size_t length, TFrameFindings &out);

// The MD5 of text in lower-case hex.
std::string MD5Hex(const std::string &text);
