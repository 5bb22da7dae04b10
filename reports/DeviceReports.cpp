#include "reports/DeviceReports.h"

#include "reports/ClassSummaryFileDumper.h"
#include "reports/JsonLinesDumper.h"
#include "reports/SummaryFileDumper.h"

void DumpReports(const TDeviceManager &devices) {
  TSummaryFileDumper summary;
  summary.Dump(devices);
  TClassSummaryFileDumper classSummary;
  classSummary.Dump(devices);
  TJsonLinesDumper jsonLines;
  jsonLines.Dump(devices);
}
