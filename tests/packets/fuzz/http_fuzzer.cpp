// The HTTP request decoder, and its cheap test, on arbitrary TCP payloads.
#include "packets/DecodeHTTPRequest.h"
#include "tests/packets/fuzz/FuzzFindings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TFrameFindings findings;
  const bool looksLike = LooksLikeHTTPRequest(data, size);
  DecodeHTTPRequest(data, size, findings);
  CheckFindings(findings);
  // A request the decoder reads starts as the cheap test expects.
  if (!findings.empty() && !looksLike)
    abort();
  return 0;
}
