/*
 * Converts between six-byte hardware addresses and their colon- or dash-separated hexadecimal
 * text, and treats all-zero bytes as unset.
 */
#include "net/MacAddress.h"

#include <cstdio>
#include <stdexcept>

TMacAddress::TMacAddress(const std::string &text) {
  unsigned fields[6];
  if (sscanf(text.c_str(), "%X:%X:%X:%X:%X:%X", &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
             &fields[5]) != 6 &&
      sscanf(text.c_str(), "%X-%X-%X-%X-%X-%X", &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
             &fields[5]) != 6)
    throw std::runtime_error("Invalid MAC address");
  // Each parsed field keeps only its low byte, so a text field 1FF stores FF.
  for (size_t i = 0; i < Bytes.size(); ++i)
    Bytes[i] = static_cast<uint8_t>(fields[i] & 0xFF);
}

std::string TMacAddress::ToString() const {
  // 17 characters, six pairs and five colons, plus the terminator.
  char text[18];
  snprintf(text, sizeof text, "%2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X", Bytes[0], Bytes[1], Bytes[2], Bytes[3], Bytes[4],
           Bytes[5]);
  return text;
}

bool TMacAddress::IsSet() const {
  for (uint8_t byte : Bytes)
    if (byte != 0)
      return true;
  return false;
}
