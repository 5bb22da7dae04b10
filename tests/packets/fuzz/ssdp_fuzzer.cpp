// The SSDP decoder on arbitrary UDP payloads.
#include "packets/DecodeSSDP.h"
#include "tests/packets/fuzz/FuzzFindings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TFrameFindings findings;
  DecodeSSDP(data, size, findings);
  CheckFindings(findings);
  return 0;
}
