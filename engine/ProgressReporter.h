// What the user sees of the engine's work while it runs: a line per new
// device and per device's first classification (announce_devices=false
// quiets them), a progress line every progress_interval seconds when the
// figures changed (devices found, scans done and pending, classified), and
// the summary at the end. Everything goes out as user messages; runs on the
// front end's thread (the engine's Poll and Shutdown).
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_set>

#include "base/UserMessages.h"

class TDeviceManager;
class TNetworkDevice;

class TProgressReporter {
 public:
  struct TSettings {
    bool AnnounceDevices = true;
    int ProgressSeconds = 30;  // 0: no progress lines
    std::function<time_t()> Clock = [] { return time(nullptr); };
  };
  struct TFigures {
    size_t Found = 0;
    size_t ScansDone = 0;
    size_t Pending = 0;
    size_t Classified = 0;
    bool operator==(const TFigures &) const = default;
  };

  TProgressReporter(TSettings settings, TUserMessages &messages);

  void NewDevice(const TNetworkDevice &device);
  // Announces first classifications; a progress line when one is due.
  void Tick(const TDeviceManager &devices);
  // The closing lines: how long, what was found, where the reports are.
  std::string Summary(const TDeviceManager &devices, const std::string &reportDirectory) const;

  static TFigures Count(const TDeviceManager &devices);
  // "m:ss" (or "h:mm:ss") of a number of seconds.
  static std::string Elapsed(time_t seconds);

 private:
  void AnnounceClassifications(const TDeviceManager &devices);

  TSettings Settings;
  TUserMessages &Messages;
  time_t Started;
  time_t LastProgress;
  time_t LastTick = 0;  // the table is walked at most once a second
  TFigures LastFigures;
  std::unordered_set<const TNetworkDevice *> Classified;  // announced already
};
