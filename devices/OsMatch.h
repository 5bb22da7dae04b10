// nmap's own best OS match for a device: the osmatch element's name and
// accuracy with the device type, vendor, family and generation of its first
// osclass. The device keeps it as one text (ToText), tab-separated in a fixed
// order, and the classification request sends its fields as pairs.
#pragma once

#include <optional>
#include <string>

struct TOsMatch {
  std::string Name;        // "Linux 5.0 - 5.2"
  std::string Type;        // "general purpose", "router", "webcam", ...
  std::string Vendor;      // "Linux", "Cisco", "Axis"
  std::string Family;      // "Linux", "IOS", "embedded"
  std::string Generation;  // "5.X"
  int Accuracy = 0;        // 0..100

  std::string ToText() const;
  // Empty when the text is not one ToText wrote.
  static std::optional<TOsMatch> FromText(const std::string &text);
};
