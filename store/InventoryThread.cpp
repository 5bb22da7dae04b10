/*
 * Runs the inventory's pass about once per Period on its own thread, sleeping on a condition
 * variable that StopThread signals, so a stop need not wait out the period. Stop joins the thread,
 * then runs one final pass on the caller's thread.
 */
#include "store/InventoryThread.h"

#include <ctime>
#include <exception>

#include "base/Log.h"

TInventoryThread::TInventoryThread(std::unique_ptr<TInventory> inventory)
    : TThread("InventoryThread"), Inventory(std::move(inventory)) {}

// Without the last pass: the device table it reads may be gone by now.
TInventoryThread::~TInventoryThread() { StopThread(); }

void TInventoryThread::PassNow() {
  // An exception from a pass is logged and swallowed, so one failed pass does not end the loop.
  try {
    Inventory->Pass(time(nullptr));
  } catch (const std::exception &error) {
    ConsoleError("Inventory pass failed: %s\n", error.what());
  }
}

void TInventoryThread::Run() {
  while (!IsTerminated()) {
    PassNow();
    std::unique_lock<std::mutex> guard(WakeLock);
    Wake.wait_for(guard, Period, [this] { return IsTerminated(); });
  }
}

void TInventoryThread::StopThread() {
  if (!IsStarted() || IsTerminated())
    return;
  Terminate();
  {
    std::lock_guard<std::mutex> guard(WakeLock);
    Wake.notify_all();
  }
  Join();
}

void TInventoryThread::Stop() {
  if (Stopped)
    return;
  // Setting Stopped first makes a second Stop do nothing, so the final pass runs once.
  Stopped = true;
  StopThread();
  PassNow();
}
