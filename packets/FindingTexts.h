// Small text rules shared by the decoders of what devices announce: how a
// client's bytes become an evidence text, and how a name the device looked
// up (a DNS question, a TLS server name, an HTTP Host) is written.
#pragma once

#include <string>
#include <string_view>

#include "packets/FrameFinding.h"

// The bytes as an escaped evidence text (EscapeString): every field of the
// announced-evidence forms carries client text in that form.
std::string SaidText(std::string_view bytes);

// ASCII letters lowered; every other byte kept. DNS and HTTP names and
// header names compare without case, and nothing else in them may change.
std::string LowerAscii(std::string_view text);
bool EqualsIgnoringCase(std::string_view left, std::string_view right);

// Appends a "looked_up_name" finding of the sender: name in lower case and
// without a trailing dot. An empty name or an IPv4 literal (a device that
// names an address has looked nothing up) adds nothing; false then.
bool AddLookedUpName(std::string_view name, std::string_view source, TFrameFindings &out);
