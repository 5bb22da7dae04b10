// A folder of its own for each test, removed afterwards, and devices made
// the way the engine makes them.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "devices/Classification.h"
#include "devices/NetworkDevice.h"

class TTestFolder {
 public:
  explicit TTestFolder(const std::string &name)
      : Path(std::filesystem::temp_directory_path() / ("store-test-" + std::to_string(getpid()) + "-" + name)) {
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
  }
  ~TTestFolder() { std::filesystem::remove_all(Path); }
  std::string File(const std::string &name) const { return (Path / name).string(); }
  static std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path Path;
};

inline TClassification MakeClassification(int32_t score, const std::string &vendor, const std::string &deviceClass) {
  return TClassification(score, {{"vendor", vendor}, {"model", vendor + " model"}, {"class", deviceClass}});
}

// A device seen at time seen, with that address and hardware address.
inline TNetworkDevice *MakeDevice(const char *address, const char *mac, time_t seen) {
  auto *device = new TNetworkDevice(TIPAddress(address), true);
  if (mac != nullptr)
    device->SetMacAddress(TMacAddress(mac));
  device->MarkFirstSeen(seen);
  return device;
}
