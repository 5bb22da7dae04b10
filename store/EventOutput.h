// Where the inventory's events go: appended to the events file (one JSON
// object per line), printed on the console (one line each, unless quiet),
// sent to syslog (daemon facility, when asked) and passed to the user's
// command (when one is set).
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "store/EventCommand.h"
#include "store/InventoryEvent.h"

class TEventOutput {
 public:
  struct TSettings {
    std::string FilePath;  // "" : no file
    bool Console = true;
    bool Syslog = false;
    std::vector<std::string> Command;  // empty: none
  };

  explicit TEventOutput(TSettings settings);
  ~TEventOutput();
  TEventOutput(const TEventOutput &) = delete;
  TEventOutput &operator=(const TEventOutput &) = delete;

  void Publish(const TInventoryEvent &event);
  // Reaps the command's ended runs; called once per inventory pass.
  void Tick(time_t now);

 private:
  void AppendToFile(const std::string &line);

  TSettings Settings;
  FILE *File = nullptr;
  bool FileFailed = false;  // said once
  std::unique_ptr<TEventCommand> Command;
};
