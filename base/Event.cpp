/*
 * Each constructor sets the kind and the one payload pointer it carries, leaving the others null;
 * GetDescription and TypeName turn kinds into text for listings and for the event queue's debug
 * log, which writes a generic line when TypeName gives null.
 */
#include "base/Event.h"

#include <atomic>

namespace {
// Read and written atomically, since the scan module may install it while other threads describe
// queued events; null until installed.
std::atomic<TEvent::TScanRequestDescriber> ScanRequestDescriber{nullptr};
}

TEvent::TEvent(TNetworkDevice *device) : Type(EVT_NEW_DEVICE), Device(device) {}
TEvent::TEvent(TScanRequest *request) : Type(EVT_SCAN_REQUEST), ScanRequest(request) {}
TEvent::TEvent(TScanResult *result) : Type(EVT_SCAN_RESULT), ScanResult(result) {}
TEvent::TEvent(TNetworkDevice *device, uint16_t port, uint8_t ipProtocol)
    : Type(EVT_OPEN_PORT), Device(device), Port(port), IPProtocol(ipProtocol) {}
TEvent::TEvent(TServerCmd *command) : Type(EVT_SERVER_CMD), ServerCmd(command) {}

void TEvent::SetScanRequestDescriber(TScanRequestDescriber describer) { ScanRequestDescriber.store(describer); }

std::string TEvent::GetDescription() const {
  switch (Type) {
    case EVT_NEW_DEVICE: return "New device";
    case EVT_SIG_MATCH: return "Signature match";
    case EVT_FINGERPRINT_MATCH: return "Fingerprint match";
    case EVT_SCAN_REQUEST: {
      TScanRequestDescriber describe = ScanRequestDescriber.load();
      // With no describer installed or no request attached, the text ends right after the colon.
      return "Scan request: " + (describe && ScanRequest ? describe(ScanRequest) : std::string());
    }
    case EVT_SCAN_RESULT: return "Scan result";
    case EVT_OPEN_PORT: return "Open port";
    case EVT_SERVER_CMD: return "Server command";
    default: return "Unknown event";
  }
}

const char *TEvent::TypeName(int32_t type) {
  switch (type) {
    case EVT_NEW_DEVICE: return "EVT_NEW_DEVICE";
    case EVT_SIG_MATCH: return "EVT_SIG_MATCH";
    case EVT_FINGERPRINT_MATCH: return "EVT_FINGERPRINT_MATCH";
    case EVT_SCAN_REQUEST: return "EVT_SCAN_REQUEST";
    case EVT_SCAN_RESULT: return "EVT_SCAN_RESULT";
    case EVT_OPEN_PORT: return "EVT_OPEN_PORT";
    default: return nullptr;  // EVT_SERVER_CMD has no logged name
  }
}
