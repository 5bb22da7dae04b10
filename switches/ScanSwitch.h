// The switch thread: the one thread that runs the embedded interpreter and
// with it every switch scan. It is started by the scheduler's first switch
// scan and lives until shutdown; switch scans wait on its own queue. If the
// interpreter cannot start, the thread ends at once and switch scanning is
// off until the engine restarts.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "base/EventQueue.h"
#include "base/Thread.h"
#include "net/MacAddress.h"

class TScanSwitch : public TThread {
 public:
  // scriptDirectory: where SwitchQueryAPI.rb is; localMac: the capture
  // adapter's MAC, which marks the agent's own forwarding-table entries
  // (raises when the adapter has none).
  TScanSwitch(std::string scriptDirectory, std::function<TMacAddress()> localMac);
  // Deletes the switch scans still queued.
  ~TScanSwitch() override;

  // Where switch scans (TSwitchQuery in EVT_SCAN_REQUEST events) are put.
  TEventQueue &GetQueue() { return Queue; }
  // Whether the interpreter started (false before it tried, and after a
  // failed start).
  bool IsInterpreterRunning() const { return InterpreterRunning.load(); }

  static constexpr unsigned WaitSeconds = 5;

 protected:
  void Run() override;

 private:
  TEvent *WaitForEvent();

  std::string ScriptDirectory;
  std::function<TMacAddress()> LocalMac;
  TEventQueue Queue;
  std::atomic<bool> InterpreterRunning{false};
};
