// One candidate answer of the classification service for a device.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <string>

class TClassification {
 public:
  TClassification() = default;
  TClassification(int32_t score, std::map<std::string, std::string> attributes)
      : Score(score), Attributes(std::move(attributes)) {}

  // Reading an attribute the service did not send records it as empty, the
  // way the service's own map type behaves; listings then show it as such.
  const std::string &GetAttribute(const std::string &name) { return Attributes[name]; }
  void SetAttribute(const std::string &name, const std::string &value) { Attributes[name] = value; }

  int32_t Score = 0;
  std::map<std::string, std::string> Attributes;  // "vendor", "model", "class", ...
};
