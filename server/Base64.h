#pragma once

#include <string>

// Decodes standard base64 (RFC 4648); white space is skipped, decoding stops
// at the first padding or foreign character.
std::string DecodeBase64(const std::string &text);
