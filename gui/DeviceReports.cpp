/*
 * Writes both summary reports for the device table: the plain summary first, then the class
 * summary.
 */
#include "gui/DeviceReports.h"

#include "gui/ClassSummaryFileDumper.h"
#include "gui/SummaryFileDumper.h"

void DumpReports(const TDeviceManager &devices) {
  TSummaryFileDumper summary;
  summary.Dump(devices);
  TClassSummaryFileDumper classSummary;
  classSummary.Dump(devices);
}
