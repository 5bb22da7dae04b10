// Base of the report writers. Each writer rewrites its files in full from
// the device table at every run, in its report directory ("output" below the
// working directory unless its engine says otherwise). A report is written under a temporary name and renamed into
// place when complete, so a reader never sees half a report.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

class TDeviceManager;
class TNetworkDevice;

class TDeviceDumper {
 public:
  virtual ~TDeviceDumper() = default;
  virtual void Dump(const TDeviceManager &devices) = 0;
  void SetDirectory(std::string directory) { Directory = std::move(directory); }

 protected:
  // One report being written: "output/.<name>.tmp", renamed to
  // "output/<name>" when the object goes and everything was written; on a
  // write error the old report stays and the temporary file is removed.
  class TReportFile {
   public:
    TReportFile() = default;
    TReportFile(FILE *file, std::string temporaryPath, std::string path);
    TReportFile(TReportFile &&other) noexcept;
    TReportFile &operator=(TReportFile &&) = delete;
    ~TReportFile();

    explicit operator bool() const { return File != nullptr; }
    FILE *get() const { return File; }

   private:
    FILE *File = nullptr;
    std::string TemporaryPath;
    std::string Path;
  };

  // "output/<name>" to be written; the directory is created when it is
  // missing. Empty, after a console error, when it cannot be opened.
  TReportFile OpenReportFile(const std::string &name) const;
  static void WriteHeader(FILE *file);
  static void WriteDevice(FILE *file, const TNetworkDevice &device);

 private:
  std::string Directory = "output";
};

// Directory, below the working directory, that holds every report unless an
// engine names another.
extern const char *const ReportDirectory;
