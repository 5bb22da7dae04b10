#include "reports/DeviceDumper.h"

#include <sys/stat.h>

#include "base/Log.h"
#include "devices/NetworkDevice.h"

const char *const ReportDirectory = "output";

TDeviceDumper::TReportFile TDeviceDumper::OpenReportFile(const std::string &name) {
  const std::string path = std::string(ReportDirectory) + "/" + name;
  struct stat status;
  // Someone may delete the directory while the engine runs: make it again.
  if (stat(ReportDirectory, &status) != 0)
    mkdir(ReportDirectory, 0755);
  TReportFile file(fopen(path.c_str(), "w"));
  if (!file)
    ConsoleError("Unable to open output file: %s\n", path.c_str());
  return file;
}

void TDeviceDumper::WriteHeader(FILE *file) { fprintf(file, "%s\n", TNetworkDevice::GetCSVHeader()); }

void TDeviceDumper::WriteDevice(FILE *file, const TNetworkDevice &device) {
  fprintf(file, "%s\n", device.GetCSVRow().c_str());
}
