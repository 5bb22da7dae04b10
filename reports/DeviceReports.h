// The scheduler's "DumpData" task: rewrites every device report (the CSV
// lists and the JSON Lines export).
#pragma once

class TDeviceManager;

void DumpReports(const TDeviceManager &devices);
