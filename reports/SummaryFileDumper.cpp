#include "reports/SummaryFileDumper.h"

#include "devices/DeviceManager.h"

void TSummaryFileDumper::Dump(const TDeviceManager &devices) {
  TReportFile file = OpenReportFile("all_devices_list.csv");
  if (!file)
    return;
  WriteHeader(file.get());
  // Devices are never removed, so an index read here still names a device
  // when it is fetched; devices added meanwhile simply join the list.
  for (size_t index = 0; index < devices.GetDeviceCount(); ++index)
    if (const TNetworkDevice *device = devices.GetDevice(index))
      WriteDevice(file.get(), *device);
}
