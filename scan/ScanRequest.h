// One active probe: it knows its target, how to describe itself while it
// runs and how to run. Requests travel, owned, on the engine's scan request
// queue; a scanning thread runs each one and posts its TScanResult to the
// request's reply queue.
#pragma once

#include <memory>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/MessageQueue.h"
#include "net/IPAddress.h"
#include "scan/ScanResult.h"

class TScanThread;

// Scan type codes. They are fixed numbers: subnet schedules name them.
enum TScanType : int32_t {
  SCAN_ARP_QUERY = 0,
  SCAN_PROMISC = 1,
  SCAN_TCP_PORTS = 2,
  SCAN_UDP_PORTS = 3,
  SCAN_IP_PROTOS = 4,
  SCAN_SERVICE = 5,
  SCAN_SNMP = 6,
  SCAN_SUBNET_ARP = 7,
  SCAN_PING = 8,
  SCAN_SWITCH = 9,
  SCAN_TELNET = 10,
  SCAN_DNS_QUERY = 11,
  SCAN_NBNS_QUERY = 12,
  SCAN_NMAP = 16,
};

// The name a scan type is known by ("SCAN_ARP_QUERY", ...), or "UNKNOWN" for
// a code no kind uses (13 to 15, negative, above 16).
const char *ScanTypeName(int32_t type);

class TScanRequest {
 public:
  explicit TScanRequest(const TIPAddress &target, TScanResultQueue *replyQueue = nullptr);
  virtual ~TScanRequest() = default;
  TScanRequest(const TScanRequest &) = delete;
  TScanRequest &operator=(const TScanRequest &) = delete;

  virtual const char *GetName() const { return "UNKNOWN"; }
  // The thread status text while the request runs.
  virtual std::string GetDescription() const { return GetName(); }
  // What the request asks of whom: two requests of one identity do the
  // same thing ("SCAN_TCP_PORTS 198.18.1.2"; probes add port and request).
  virtual std::string GetIdentity() const;
  virtual int32_t GetType() const = 0;
  // Runs the probe for thread; a new result (the caller owns it), or null
  // when the probe stopped early because thread was told to stop. Probes
  // never raise: failures are logged and give a result without content.
  virtual std::unique_ptr<TScanResult> Run(TScanThread *thread) = 0;

  // The device the request was issued for (TNetworkDevice::GetId): its
  // result goes to that device whatever address it has by then. 0 for the
  // network sweeps and requests of no device.
  uint64_t GetDeviceId() const { return DeviceId; }
  void SetDeviceId(uint64_t id) { DeviceId = id; }

  TScanResultQueue *GetReplyQueue() const { return ReplyQueue; }
  void SetReplyQueue(TScanResultQueue *queue) { ReplyQueue = queue; }
  int32_t GetRequestId() const { return RequestId; }
  const TIPAddress &GetTarget() const { return Target; }

  // The id the next request will get; ids start at 0 and grow by one for
  // every request constructed, on whichever thread.
  static int32_t PeekNextRequestId();

 protected:
  // "<prefix><dotted target>", the form most kinds describe themselves in.
  std::string DescribeTarget(const char *prefix) const;

  TIPAddress Target;
  TScanResultQueue *ReplyQueue;
  int32_t RequestId;
  uint64_t DeviceId = 0;
};

// Scan requests waiting for a scanning thread.
using TScanRequestQueue = TMessageQueue<std::unique_ptr<TScanRequest>>;
