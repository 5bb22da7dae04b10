// Runs the inventory's pass every half second (a change waits less than a
// second before it is stored, however long a pass takes on a loaded
// machine) and a last one when stopped, so an orderly shutdown loses
// nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/Thread.h"
#include "store/Inventory.h"

class TInventoryThread : public TThread {
 public:
  explicit TInventoryThread(std::unique_ptr<TInventory> inventory);
  ~TInventoryThread() override;

  // Wakes the thread, waits for it to end and runs the last pass. Once;
  // while the device table still exists (the destructor makes no pass).
  void Stop();
  TInventory &GetInventory() { return *Inventory; }

 protected:
  void Run() override;

 private:
  void PassNow();
  void StopThread();

  static constexpr std::chrono::milliseconds Period{500};

  std::unique_ptr<TInventory> Inventory;
  std::mutex WakeLock;
  std::condition_variable Wake;
  bool Stopped = false;
};
