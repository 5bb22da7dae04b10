// Writes "devices.jsonl": one JSON object per line for every device of the
// table, in table order, for programs that read what the engine found (the
// fields are described in reports/README.md).
#pragma once

#include <string>

#include "reports/DeviceDumper.h"

class TJsonLinesDumper : public TDeviceDumper {
 public:
  void Dump(const TDeviceManager &devices) override;

  // One device as one line of JSON, without the line end.
  static std::string DeviceLine(const TNetworkDevice &device);
  // text as a JSON string, quotes included. Bytes that are not valid UTF-8
  // are written as \u00XX escapes of their value, so every line is valid JSON.
  static std::string Quote(const std::string &text);
};
