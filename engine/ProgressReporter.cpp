/*
 * Turns the device table into user messages. NewDevice posts a line for each device as it appears.
 * Tick, called repeatedly, announces each device's first classification and posts a progress line
 * when one is due. Summary builds the closing text. Count walks the table once for the four
 * figures, and a device counts as classified when its first classification has a non-empty class
 * attribute. State kept across Tick calls (last tick second, last progress time, last figures and
 * the set of announced devices) keeps each announcement to once and holds back repeated progress
 * lines.
 */
#include "engine/ProgressReporter.h"

#include <utility>

#include "devices/DeviceManager.h"
#include "devices/NetworkDevice.h"
#include "engine/DeviceTable.h"
#include "engine/FrontEndAccess.h"

namespace {

// "198.18.1.20 (printer-1)" or the MAC address of a device known by it only.
std::string DeviceLabel(const TNetworkDevice &device) {
  const TIPAddress address = device.GetIPAddress();
  std::string label = address.IsSet() ? address.ToString() : device.GetMacAddress().ToString();
  const std::string name = DeviceName(device);
  return name.empty() ? label : label + " (" + name + ")";
}

// Counts evidence entries named scan_status that hold an attribute whose Value tests true; entries
// of any other kind under that name add nothing.
size_t ScansDone(const TNetworkDevice &device) {
  size_t done = 0;
  for (const auto &[name, value] : device.GetEvidence())
    if (name == "scan_status" && value.GetKind() == TMultiTypeMapValue::KIND_ATTRIBUTE && value.GetAttribute().Value)
      ++done;
  return done;
}

}  // namespace

TProgressReporter::TProgressReporter(TSettings settings, TUserMessages &messages)
    : Settings(std::move(settings)), Messages(messages), Started(Settings.Clock()), LastProgress(Started) {}

// For example, 3725 seconds gives 1:02:05 and 125 gives 2:05; minutes below an hour are not
// padded, so 59 seconds gives 0:59.
std::string TProgressReporter::Elapsed(time_t seconds) {
  char text[32];
  if (seconds >= 3600)
    snprintf(text, sizeof text, "%ld:%02ld:%02ld", static_cast<long>(seconds / 3600),
             static_cast<long>(seconds / 60 % 60), static_cast<long>(seconds % 60));
  else
    snprintf(text, sizeof text, "%ld:%02ld", static_cast<long>(seconds / 60), static_cast<long>(seconds % 60));
  return text;
}

void TProgressReporter::NewDevice(const TNetworkDevice &device) {
  if (!Settings.AnnounceDevices)
    return;
  // A device seen only as a DHCP client before its lease has no address yet;
  // "0.0.0.0" would look like a device of that address.
  if (!device.GetIPAddress().IsSet()) {
    Messages.Post(TUserSeverity::Info, "New device " + device.GetMacAddress().ToString() + " (no IPv4 address yet).");
    return;
  }
  const TMacAddress mac = device.GetMacAddress();
  Messages.Post(TUserSeverity::Info,
                "New device " + device.GetIPAddress().ToString() + (mac.IsSet() ? " (" + mac.ToString() + ")." : "."));
}

TProgressReporter::TFigures TProgressReporter::Count(const TDeviceManager &devices) {
  TFigures figures;
  for (size_t index = 0; index < devices.GetDeviceCount(); ++index) {
    const TNetworkDevice *device = devices.GetDevice(index);
    if (device == nullptr)
      continue;
    ++figures.Found;
    figures.ScansDone += ScansDone(*device);
    figures.Pending += device->GetPendingScanCount();
    if (!GetDeviceDetail(*device).ClassText.empty())
      ++figures.Classified;
  }
  return figures;
}

void TProgressReporter::AnnounceClassifications(const TDeviceManager &devices) {
  for (size_t index = 0; index < devices.GetDeviceCount(); ++index) {
    const TNetworkDevice *device = devices.GetDevice(index);
    // Classified is keyed on the device's address, so each device is announced at most once per
    // reporter even if its class changes later, while a device still unclassified is tried again
    // on later ticks.
    if (device == nullptr || Classified.count(device) != 0)
      continue;
    const TDeviceDetail detail = GetDeviceDetail(*device);
    if (detail.ClassText.empty())
      continue;
    Classified.insert(device);
    std::string what = detail.VendorText;
    if (!detail.ModelText.empty())
      what += (what.empty() ? "" : " ") + detail.ModelText;
    Messages.Post(TUserSeverity::Info, "Classified " + DeviceLabel(*device) + ": " + detail.ClassText +
                                           (what.empty() ? "" : ", " + what) + " (score " +
                                           std::to_string(detail.Score) + ").");
  }
}

void TProgressReporter::Tick(const TDeviceManager &devices) {
  const time_t now = Settings.Clock();
  if (now == LastTick)
    return;
  LastTick = now;
  if (Settings.AnnounceDevices)
    AnnounceClassifications(devices);
  // With ProgressSeconds 30 and Started 1000, ticks at 1010 and 1029 stop here and 1030 goes on to
  // count; a zero or negative setting turns the lines off.
  if (Settings.ProgressSeconds <= 0 || now - LastProgress < Settings.ProgressSeconds)
    return;
  LastProgress = now;
  const TFigures figures = Count(devices);
  // LastProgress was already moved forward, so unchanged figures also wait a full interval before
  // the table is counted again.
  if (figures == LastFigures)
    return;
  LastFigures = figures;
  Messages.Post(TUserSeverity::Info, "[" + Elapsed(now - Started) + "] devices found " + std::to_string(figures.Found) +
                                         ", scans done " + std::to_string(figures.ScansDone) + ", pending " +
                                         std::to_string(figures.Pending) + ", classified " +
                                         std::to_string(figures.Classified) + "/" + std::to_string(figures.Found));
}

std::string TProgressReporter::Summary(const TDeviceManager &devices, const std::string &reportDirectory) const {
  const TFigures figures = Count(devices);
  // An empty table adds no device table text, only the closing sentence.
  std::string text = figures.Found == 0 ? std::string() : DeviceTableText(devices);
  text += "Ran " + Elapsed(Settings.Clock() - Started) + ": " + std::to_string(figures.Found) + " devices found, " +
          std::to_string(figures.Classified) + " classified, " + std::to_string(figures.ScansDone) + " scans done, " +
          std::to_string(figures.Pending) + " pending. Reports in " + reportDirectory + "/.";
  return text;
}
