// Writes "all_devices_list.csv": every device of the table, in table order.
#pragma once

#include "reports/DeviceDumper.h"

class TSummaryFileDumper : public TDeviceDumper {
 public:
  void Dump(const TDeviceManager &devices) override;
};
