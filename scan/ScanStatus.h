// One scan issued against a device, kept until its result comes back.
#pragma once

#include <cstdint>
#include <string>

struct TScanStatus {
  int32_t RequestId = 0;  // id of the scan request
  std::string ScanName;   // scan kind name, e.g. "SCAN_TCP_PORTS"
  bool Completed = false;
};
