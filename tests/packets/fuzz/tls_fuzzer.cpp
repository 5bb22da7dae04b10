// The TLS ClientHello decoder, and its cheap test, on arbitrary TCP payloads.
#include "packets/DecodeTLSClientHello.h"
#include "tests/packets/fuzz/FuzzFindings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TFrameFindings findings;
  const bool looksLike = LooksLikeTLSClientHello(data, size);
  DecodeTLSClientHello(data, size, findings);
  CheckFindings(findings);
  if (!findings.empty() && !looksLike)
    abort();
  return 0;
}
