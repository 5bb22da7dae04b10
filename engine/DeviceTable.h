// The device table a user reads at the end of a run: one line per device
// with its addresses, the name it goes by, and its best classification.
#pragma once

#include <string>

#include "devices/DeviceName.h"  // DeviceName, which the table's name column shows

class TDeviceManager;

// Columns IP, MAC, name, vendor, model, class and score, aligned; the
// devices in table order.
std::string DeviceTableText(const TDeviceManager &devices);
