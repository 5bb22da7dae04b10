#include "reports/DeviceDumper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "base/Log.h"
#include "devices/NetworkDevice.h"

const char *const ReportDirectory = "output";

TDeviceDumper::TReportFile::TReportFile(FILE *file, std::string temporaryPath, std::string path)
    : File(file), TemporaryPath(std::move(temporaryPath)), Path(std::move(path)) {}

TDeviceDumper::TReportFile::TReportFile(TReportFile &&other) noexcept
    : File(other.File), TemporaryPath(std::move(other.TemporaryPath)), Path(std::move(other.Path)) {
  other.File = nullptr;
}

TDeviceDumper::TReportFile::~TReportFile() {
  if (File == nullptr)
    return;
  const bool written = fflush(File) == 0 && ferror(File) == 0;
  const bool closed = fclose(File) == 0;
  if (written && closed && rename(TemporaryPath.c_str(), Path.c_str()) == 0)
    return;
  // The report could not be put in place (e.g. a directory holds its name).
  ConsoleError("Unable to open output file: %s\n", Path.c_str());
  unlink(TemporaryPath.c_str());
}

TDeviceDumper::TReportFile TDeviceDumper::OpenReportFile(const std::string &name) const {
  const std::string path = Directory + "/" + name;
  const std::string temporaryPath = Directory + "/." + name + ".tmp";
  struct stat status;
  // Someone may delete the directory while the engine runs: make it again.
  if (stat(Directory.c_str(), &status) != 0)
    mkdir(Directory.c_str(), 0755);
  FILE *file = fopen(temporaryPath.c_str(), "w");
  if (file == nullptr) {
    ConsoleError("Unable to open output file: %s\n", path.c_str());
    return TReportFile();
  }
  return TReportFile(file, temporaryPath, path);
}

void TDeviceDumper::WriteHeader(FILE *file) { fprintf(file, "%s\n", TNetworkDevice::GetCSVHeader()); }

void TDeviceDumper::WriteDevice(FILE *file, const TNetworkDevice &device) {
  fprintf(file, "%s\n", device.GetCSVRow().c_str());
}
