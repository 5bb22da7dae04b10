// The vocabulary of device classes the service answers with, and how device
// kinds named by rule files (Recog's hw.device and os.device, Satori's
// device_type) map onto it. Read from "classes.txt" in a rule directory:
//   class NAME  description          a class of the vocabulary, in answer order
//   map KIND = NAME                  a rule file's device kind (any case)
//   parent NAME = GENERAL            NAME is a kind of GENERAL (wifi_ap = ap)
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TDeviceClasses {
 public:
  // Adds the file's classes and maps; throws std::runtime_error when it cannot
  // be read or a line is malformed (names the line).
  void Load(const std::string &path);

  const std::vector<std::pair<std::string, std::string>> &GetClasses() const { return Classes; }
  bool IsClass(const std::string &name) const;
  // The class of a device kind ("IP Camera" -> "camera"); a class name maps to itself.
  std::optional<std::string> ClassOf(const std::string &kind) const;
  // The more general class, if any ("wifi_soho_router" -> "router").
  std::optional<std::string> Parent(const std::string &name) const;

 private:
  std::vector<std::pair<std::string, std::string>> Classes;
  std::map<std::string, std::string> KindToClass;  // lower-case kind -> class
  std::map<std::string, std::string> Parents;
};
