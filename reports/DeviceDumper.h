// Base of the CSV report writers. Each writer rewrites its files in full from
// the device table at every run, in the directory "output" below the working
// directory.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class TDeviceManager;
class TNetworkDevice;

class TDeviceDumper {
 public:
  virtual ~TDeviceDumper() = default;
  virtual void Dump(const TDeviceManager &devices) = 0;

 protected:
  struct TFileCloser {
    void operator()(FILE *file) const { fclose(file); }
  };
  using TReportFile = std::unique_ptr<FILE, TFileCloser>;

  // "output/<name>", created or truncated; the directory is created when it
  // is missing. Null, after a console error, when it cannot be opened.
  static TReportFile OpenReportFile(const std::string &name);
  static void WriteHeader(FILE *file);
  static void WriteDevice(FILE *file, const TNetworkDevice &device);
};

// Directory, below the working directory, that holds every report.
extern const char *const ReportDirectory;
