// The actions of the console's commands, on the running engine: devices,
// scans, queues, capture statistics, configuration, and the classification
// override dialogue (which reads its answers from the console input itself).
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "console/CommandActions.h"
#include "scan/ScanRequest.h"

class TAgentConfig;
class TAnalysisManager;
class TConsoleInput;
class TNetworkDevice;
class TSniffThread;

// The parts of the engine the console reads and drives. Every pointer may be
// null while its subsystem is absent; the command then reports nothing to show.
struct TConsoleEngine {
  TAgentConfig *Config = nullptr;
  TAnalysisManager *AnalysisManager = nullptr;
  TSniffThread *Sniffer = nullptr;
  TScanRequestQueue *ScanRequests = nullptr;
  // Status text of the scanning thread at a 0-based index; the engine answers
  // under the lock of its thread table (threads may be replaced meanwhile).
  std::function<std::string(size_t)> ScanThreadStatus;
  std::atomic<bool> *ShuttingDown = nullptr;
  // The user's yes to active scanning held at the start (posted to the
  // engine, which records the networks and releases the scans).
  std::function<void()> ConfirmScanning;
  // Writes the device reports now; the text says where, or why not.
  std::function<std::string()> WriteReports;
};

class TConsoleCommands : public TCommandActions {
 public:
  TConsoleCommands(const TConsoleEngine &engine, TConsoleInput &input, FILE *out = stdout);

  void UnknownCommand(const std::string &word) override;
  void DeviceList() override;
  void DeviceListSize() override;
  void DeviceDetailMissing() override;
  void DeviceDetailByIP(const std::string &address) override;
  void DeviceDetailByMAC(const std::string &address) override;
  void ClassifyByIP(const std::string &address) override;
  void ClassifyByMAC(const std::string &address) override;
  void ScanDevice(const std::string &address) override;
  void SubmitDevice(const std::string &address) override;
  void ThreadStatus() override;
  void ScanQueueList() override;
  void ScanQueueSize() override;
  void Config() override;
  void Help() override;
  void Quit() override;
  void SnifferStatus() override;
  void DeferredList() override;
  void DeferredSize() override;
  void PacketQueueSize() override;
  void ScanConfirm() override;
  void ReportWrite() override;

 private:
  enum class TAnswer { Given, Aborted, Ended };
  TAnswer Ask(const char *question, std::string &answer);
  TAnswer AskClass(std::string &deviceClass);
  std::string ClassSuffix(TNetworkDevice &device) const;
  void OverrideClassification(TNetworkDevice *device);
  size_t DeviceCount() const;
  void Print(const char *format, ...) __attribute__((format(printf, 2, 3)));

  TConsoleEngine Engine;
  TConsoleInput &Input;
  FILE *Out;
};
