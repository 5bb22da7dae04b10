#include "reports/DeviceReports.h"

#include <mutex>

#include "reports/ClassSummaryFileDumper.h"
#include "reports/JsonLinesDumper.h"
#include "reports/SummaryFileDumper.h"

void DumpReports(const TDeviceManager &devices, const std::string &directory) {
  // The scheduler's task, the console's "report write" and the shutdown may
  // meet; the reports share their temporary names, so one writer at a time.
  static std::mutex writing;
  std::lock_guard<std::mutex> guard(writing);
  TSummaryFileDumper summary;
  summary.SetDirectory(directory);
  summary.Dump(devices);
  TClassSummaryFileDumper classSummary;
  classSummary.SetDirectory(directory);
  classSummary.Dump(devices);
  TJsonLinesDumper jsonLines;
  jsonLines.SetDirectory(directory);
  jsonLines.Dump(devices);
}
