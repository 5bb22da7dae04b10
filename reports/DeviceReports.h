// The scheduler's "DumpData" task: rewrites every device report (the CSV
// lists and the JSON Lines export) in directory.
#pragma once

#include <string>

class TDeviceManager;

void DumpReports(const TDeviceManager &devices, const std::string &directory = "output");
