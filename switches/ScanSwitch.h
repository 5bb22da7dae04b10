// The switch thread: the one thread that runs the embedded interpreter and
// with it every switch scan. It is started by the scheduler's first switch
// scan and lives until shutdown; switch scans wait on its own queue. If the
// interpreter cannot start, the thread ends at once and switch scanning is
// off until the engine restarts.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <vector>

#include "base/Thread.h"
#include "net/MacAddress.h"
#include "scan/ScanRequest.h"

class TScanSwitch : public TThread {
 public:
  // What a switch scan is told of its engine.
  struct TSettings {
    std::string ScriptDirectory;                 // where SwitchQueryAPI.rb is
    std::vector<std::string> SwitchDirectories;  // the per-switch YAML files, walked in order
    // The capture adapter's MAC, which marks the agent's own forwarding-
    // table entries (raises when the adapter has none).
    std::function<TMacAddress()> LocalMac;
    std::function<bool(int scanType, const TIPAddress &address)> IsScanAllowed;
  };

  explicit TScanSwitch(TSettings settings);
  // Deletes the switch scans still queued.
  ~TScanSwitch() override;

  // Where switch scans (TSwitchQuery requests) are put.
  TScanRequestQueue &GetQueue() { return Queue; }
  // Whether the interpreter started (false before it tried, and after a
  // failed start).
  bool IsInterpreterRunning() const { return InterpreterRunning.load(); }

  static constexpr unsigned WaitSeconds = 5;

 protected:
  void Run() override;

 private:
  std::unique_ptr<TScanRequest> WaitForRequest();

  TSettings Settings;
  TScanRequestQueue Queue;
  std::atomic<bool> InterpreterRunning{false};
};
