// The DNS query decoder on arbitrary UDP payloads.
#include "packets/DecodeDNSQuery.h"
#include "tests/packets/fuzz/FuzzFindings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TFrameFindings findings;
  DecodeDNSQuery(data, size, findings);
  CheckFindings(findings);
  if (findings.size() > 16)
    abort();
  return 0;
}
