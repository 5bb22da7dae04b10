// A device table made up in memory, with engine calls over it: the window
// without a network, for the screenshots and the refresh benchmark.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "devices/DeviceManager.h"
#include "gui/EngineCalls.h"

class TSyntheticDevices {
 public:
  struct TEntry {
    std::string IP;   // dotted; "0.0.0.0" for a device known only by its MAC
    std::string Mac;  // empty: none
    std::string Vendor, Model, Class;
    int Score = 0;  // 0: not classified
  };

  TSyntheticDevices() = default;
  // A segment of count devices in 198.18.0.0/15, mostly classified.
  explicit TSyntheticDevices(size_t count);

  void Add(const TEntry &entry);
  // Replaces the best classification of the device at index.
  void Reclassify(size_t index, const std::string &vendor, const std::string &model, const std::string &className,
                  int score);
  TDeviceManager &Table() { return Devices; }

  // Start, poll and shutdown that do nothing; reads go to this table;
  // feedback is counted.
  TEngineCalls Calls();
  size_t FeedbackSent() const { return Feedbacks; }

  // A small office network: a router, printers, a camera and an access
  // point (both drawn pink), computers, one device not classified yet, one
  // known only by its MAC address.
  static std::vector<TEntry> OfficeNetwork();
  // What the office network's camera (198.18.1.20) and printer
  // (198.18.1.10) said and showed: every form the detail view lists, one
  // name with a control character in it. Call after adding OfficeNetwork().
  void AddOfficeEvidence();

 private:
  TDeviceManager Devices;
  size_t Feedbacks = 0;
};
