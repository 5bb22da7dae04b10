// One active probe as a heap record: it knows its target, how to describe
// itself while it runs and how to run. Requests travel inside
// EVT_SCAN_REQUEST events on ScanRequestQueue; a scanning thread runs each
// one and posts its TScanResult to the request's reply queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "net/IPAddress.h"

class TEventQueue;
class TScanResult;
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
  explicit TScanRequest(const TIPAddress &target, TEventQueue *replyQueue = nullptr);
  virtual ~TScanRequest() = default;
  TScanRequest(const TScanRequest &) = delete;
  TScanRequest &operator=(const TScanRequest &) = delete;

  virtual const char *GetName() const { return "UNKNOWN"; }
  // The thread status text while the request runs.
  virtual std::string GetDescription() const { return GetName(); }
  virtual int32_t GetType() const = 0;
  // Runs the probe for thread; a new result (the caller owns it), or null
  // when the probe stopped early because thread was told to stop. Probes
  // never raise: failures are logged and give a result without content.
  virtual TScanResult *Run(TScanThread *thread) = 0;

  TEventQueue *GetReplyQueue() const { return ReplyQueue; }
  void SetReplyQueue(TEventQueue *queue) { ReplyQueue = queue; }
  int32_t GetRequestId() const { return RequestId; }
  const TIPAddress &GetTarget() const { return Target; }

  // The id the next request will get; ids start at 0 and grow by one for
  // every request constructed, on whichever thread.
  static int32_t PeekNextRequestId();

 protected:
  // "<prefix><dotted target>", the form most kinds describe themselves in.
  std::string DescribeTarget(const char *prefix) const;

  TIPAddress Target;
  TEventQueue *ReplyQueue;
  int32_t RequestId;
};

// Lets event listings describe queued scan requests (TEvent cannot see this
// class). Called by TScanThread's constructor; harmless to call again.
void RegisterScanRequestDescriber();
