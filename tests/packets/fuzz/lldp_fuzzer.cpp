// The LLDP decoder on arbitrary LLDPDUs.
#include "packets/DecodeLLDP.h"
#include "tests/packets/fuzz/FuzzFindings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TFrameFindings findings;
  DecodeLLDP(data, size, TMacAddress("02:6b:76:01:01:99"), findings);
  CheckFindings(findings);
  return 0;
}
