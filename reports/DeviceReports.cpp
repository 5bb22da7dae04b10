#include "reports/DeviceReports.h"

#include "reports/ClassSummaryFileDumper.h"
#include "reports/JsonLinesDumper.h"
#include "reports/SummaryFileDumper.h"

void DumpReports(const TDeviceManager &devices, const std::string &directory) {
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
