// The outcome of one scan request, posted to the result queue the request
// named. Only the fields of its type are filled.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "base/MessageQueue.h"
#include "net/IPAddress.h"
#include "net/MacAddress.h"
#include "scan/SwitchFindings.h"

enum TScanResultType : int32_t {
  RESULT_NONE = 0,
  RESULT_MAC_ADDRESS = 1,
  RESULT_PROMISC = 2,
  RESULT_TCP_PORTS = 3,
  RESULT_PROBE = 4,
  RESULT_HOSTNAME = 5,
  RESULT_NETBIOS_NAME = 6,
  RESULT_SUBNET_ARP = 7,
  RESULT_OS_FINGERPRINT = 8,   // Text: the nmap fingerprint, verbatim
  RESULT_SWITCH_FINDINGS = 9,  // what a switch scan learned (no target address)
};

class TScanResult {
 public:
  TScanResult() = default;                                               // RESULT_NONE, empty
  explicit TScanResult(const TIPAddress &address) : Address(address) {}  // RESULT_NONE with the target
  TScanResult(const TMacAddress &mac, const TIPAddress &address)         // RESULT_MAC_ADDRESS
      : Type(RESULT_MAC_ADDRESS), MacAddress(mac), Address(address) {}
  TScanResult(int32_t type, bool flag, const TIPAddress &address) : Type(type), Address(address), Flag(flag) {}
  // RESULT_PROBE with text; callers meaning another type use SetType after.
  TScanResult(const std::string &text, const TIPAddress &address) : Type(RESULT_PROBE), Address(address), Text(text) {}
  TScanResult(const TScanResult &) = delete;
  TScanResult &operator=(const TScanResult &) = delete;

  int32_t GetType() const { return Type; }
  void SetType(int32_t type) { Type = type; }
  const TMacAddress &GetMacAddress() const { return MacAddress; }
  const TIPAddress &GetAddress() const { return Address; }
  bool GetFlag() const { return Flag; }
  // Null unless a port list was attached (owned by the result).
  const std::list<uint16_t> *GetPorts() const { return Ports.get(); }
  void SetPorts(std::list<uint16_t> *ports) { Ports.reset(ports); }
  const std::string &GetText() const { return Text; }
  void SetText(const std::string &text) { Text = text; }
  // nmap's own OS match (TOsMatch::ToText) beside the fingerprint.
  const std::string &GetOsMatchText() const { return OsMatchText; }
  void SetOsMatchText(const std::string &text) { OsMatchText = text; }
  int32_t GetRequestId() const { return RequestId; }
  void SetRequestId(int32_t id) { RequestId = id; }
  // The device its request was issued for (0: none); see TScanRequest.
  uint64_t GetDeviceId() const { return DeviceId; }
  void SetDeviceId(uint64_t id) { DeviceId = id; }
  // RESULT_SWITCH_FINDINGS: the findings, owned by the result.
  explicit TScanResult(TSwitchFindings findings)
      : Type(RESULT_SWITCH_FINDINGS), Findings(std::make_unique<TSwitchFindings>(std::move(findings))) {}
  const TSwitchFindings *GetSwitchFindings() const { return Findings.get(); }

 private:
  int32_t Type = RESULT_NONE;
  TMacAddress MacAddress;
  TIPAddress Address;
  bool Flag = false;
  std::unique_ptr<std::list<uint16_t>> Ports;
  std::string Text;
  std::string OsMatchText;
  int32_t RequestId = 0;
  uint64_t DeviceId = 0;
  std::unique_ptr<TSwitchFindings> Findings;
};

// Where a scan's results go (the analysis manager's, or a sweep's own).
using TScanResultQueue = TMessageQueue<std::unique_ptr<TScanResult>>;
