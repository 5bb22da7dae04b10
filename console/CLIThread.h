// The console thread: runs the command language over standard input while
// the engine runs, when the configuration enables it.
#pragma once

#include "base/Thread.h"
#include "console/ConsoleCommands.h"

class TCLIThread : public TThread {
 public:
  explicit TCLIThread(const TConsoleEngine &engine) : TThread("CLI"), Engine(engine) {}

 protected:
  void Run() override;

 private:
  TConsoleEngine Engine;
};
