/*
 * Builds one device's display values for the front end: address, MAC, name, new-ness and
 * first-seen time always, then vendor, model, class and score from the first classification only
 * when the device has one.
 */
#include "engine/FrontEndAccess.h"

#include <stdexcept>

#include "devices/DeviceName.h"
#include "devices/NetworkDevice.h"

TDeviceDetail GetDeviceDetail(const TNetworkDevice &device) {
  TDeviceDetail detail;
  detail.IPText = device.GetIPAddress().ToString();
  detail.MacText = device.GetMacAddress().ToString();
  detail.NameText = DeviceName(device);
  detail.IsNew = !device.IsRestored();
  detail.FirstSeen = device.GetFirstSeen();
  if (device.GetClassificationCount() == 0)
    return detail;
  try {
    // A std::out_of_range from this read skips every assignment below, so vendor, model and class
    // stay empty and Score stays 0, as for an unclassified device.
    const TClassification best = device.GetClassification(0);
    auto attribute = [&best](const char *name) {
      const auto found = best.Attributes.find(name);
      return found == best.Attributes.end() ? std::string() : found->second;
    };
    detail.VendorText = attribute("vendor");
    detail.ModelText = attribute("model");
    detail.ClassText = attribute("class");
    detail.Score = best.Score;
  } catch (const std::out_of_range &) {
    // The classifications were replaced between the count and the read.
  }
  return detail;
}
