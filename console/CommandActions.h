// What the console's command lines do. The parser recognises a line and
// calls one of these; addresses arrive as the text typed, so an address that
// does not convert is the action's to report.
#pragma once

#include <string>

class TCommandActions {
 public:
  virtual ~TCommandActions() = default;
  virtual void UnknownCommand(const std::string &word) = 0;
  virtual void DeviceList() = 0;
  virtual void DeviceListSize() = 0;
  virtual void DeviceDetailMissing() = 0;
  virtual void DeviceDetailByIP(const std::string &address) = 0;
  virtual void DeviceDetailByMAC(const std::string &address) = 0;
  virtual void ClassifyByIP(const std::string &address) = 0;
  virtual void ClassifyByMAC(const std::string &address) = 0;
  virtual void ScanDevice(const std::string &address) = 0;
  virtual void SubmitDevice(const std::string &address) = 0;
  virtual void ThreadStatus() = 0;
  virtual void ScanQueueList() = 0;
  virtual void ScanQueueSize() = 0;
  virtual void Config() = 0;
  virtual void Help() = 0;
  virtual void Quit() = 0;
  virtual void SnifferStatus() = 0;
  virtual void DeferredList() = 0;
  virtual void DeferredSize() = 0;
  virtual void PacketQueueSize() = 0;
  virtual void ScanConfirm() = 0;
  virtual void ReportWrite() = 0;
};
