// A record handed between threads through a TEventQueue. Whoever takes an
// event off its last queue deletes it; deleting an event never deletes its
// payload (devices belong to the device table, commands to their thread).
#pragma once

#include <cstdint>
#include <string>

class TNetworkDevice;
class TScanRequest;
class TScanResult;
class TServerCmd;

enum TEventType : int32_t {
  EVT_NEW_DEVICE = 1,
  EVT_SIG_MATCH = 2,
  EVT_FINGERPRINT_MATCH = 3,
  EVT_SCAN_REQUEST = 4,
  EVT_SCAN_RESULT = 5,
  EVT_OPEN_PORT = 6,
  EVT_SERVER_CMD = 7,
};

class TEvent {
 public:
  explicit TEvent(TNetworkDevice *device);                            // EVT_NEW_DEVICE
  explicit TEvent(TScanRequest *request);                             // EVT_SCAN_REQUEST
  explicit TEvent(TScanResult *result);                               // EVT_SCAN_RESULT
  TEvent(TNetworkDevice *device, uint16_t port, uint8_t ipProtocol);  // EVT_OPEN_PORT
  explicit TEvent(TServerCmd *command);                               // EVT_SERVER_CMD

  int32_t GetType() const { return Type; }
  TNetworkDevice *GetDevice() const { return Device; }
  TScanRequest *GetScanRequest() const { return ScanRequest; }
  TScanResult *GetScanResult() const { return ScanResult; }
  TServerCmd *GetServerCmd() const { return ServerCmd; }
  uint32_t GetPort() const { return Port; }
  uint32_t GetIPProtocol() const { return IPProtocol; }

  // Text for listings such as the console's scan-queue list.
  std::string GetDescription() const;

  // The name a kind is logged under, or null for kinds without one.
  static const char *TypeName(int32_t type);

  // The scan module tells how a request describes itself; this layer cannot
  // see the request type.
  using TScanRequestDescriber = std::string (*)(const TScanRequest *);
  static void SetScanRequestDescriber(TScanRequestDescriber describer);

 protected:
  explicit TEvent(int32_t type) : Type(type) {}  // payload-less kinds, for tests and listings

 private:
  int32_t Type;
  TNetworkDevice *Device = nullptr;
  TScanRequest *ScanRequest = nullptr;
  TScanResult *ScanResult = nullptr;
  TServerCmd *ServerCmd = nullptr;
  uint32_t Port = 0;
  uint32_t IPProtocol = 0;
};
