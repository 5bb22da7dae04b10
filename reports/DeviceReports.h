// The scheduler's "DumpData" task: rewrites every CSV device report.
#pragma once

class TDeviceManager;

void DumpReports(const TDeviceManager &devices);
