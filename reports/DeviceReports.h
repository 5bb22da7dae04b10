// Rewrites every device report (the CSV lists and the JSON Lines export) in
// directory: the scheduler's "DumpData" task, the console's "report write"
// and the engine's shutdown. Any thread; one writer at a time.
#pragma once

#include <string>

class TDeviceManager;

void DumpReports(const TDeviceManager &devices, const std::string &directory = "output");
