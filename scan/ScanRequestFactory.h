// Scan requests by type code, for the callers that hold only a code: the
// per-device scan plan and the console.
#pragma once

#include <cstdint>

#include "net/IPAddress.h"
#include "scan/ScanRequest.h"

// A new request of the kind with that code for the kinds that need nothing
// but a target (0, 1, 2, 3, 4, 11, 12, 16), its reply queue set; null for
// every other code.
TScanRequest *CreateScanRequest(int32_t type, const TIPAddress &target, TScanResultQueue *replyQueue);
