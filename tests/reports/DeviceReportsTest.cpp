// The CSV device reports, written into a private temporary working directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/LogCapture.h"
#include "devices/DeviceManager.h"
#include "devices/NetworkDevice.h"
#include "reports/ClassSummaryFileDumper.h"
#include "reports/DeviceReports.h"

namespace {

const std::string Header = "IP Address,MAC Address,Vendor,Model,Best Score,Classes";

// Runs each test in a fresh directory of its own and removes it afterwards.
class DeviceReports : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    PreviousDirectory = cwd;
    char pattern[] = "/tmp/kv-reports-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    WorkDirectory = pattern;
    ASSERT_EQ(chdir(WorkDirectory.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(PreviousDirectory.c_str()), 0);
    RemoveTree(WorkDirectory);
  }

  static void RemoveTree(const std::string &path) {
    if (DIR *directory = opendir(path.c_str())) {
      while (dirent *entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
          RemoveTree(path + "/" + name);
      }
      closedir(directory);
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }

  // Names of every file below the working directory, relative to it.
  std::set<std::string> FilesBelow(const std::string &relative = ".") const {
    std::set<std::string> files;
    DIR *directory = opendir(relative.c_str());
    if (directory == nullptr)
      return files;
    while (dirent *entry = readdir(directory)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      std::string path = relative == "." ? name : relative + "/" + name;
      struct stat status;
      if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        for (const std::string &inner : FilesBelow(path))
          files.insert(inner);
      } else {
        files.insert(path);
      }
    }
    closedir(directory);
    return files;
  }

  static std::vector<std::string> Lines(const std::string &path) {
    std::ifstream file(path);
    EXPECT_TRUE(file.good()) << path;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line))
      lines.push_back(line);
    return lines;
  }

  TNetworkDevice *AddDevice(const char *ip, const char *mac) {
    auto *device = new TNetworkDevice(TIPAddress(ip), true);
    device->SetMacAddress(TMacAddress(mac));
    Devices.AddDevice(device);
    return device;
  }

  static void Classify(TNetworkDevice *device, int score, std::map<std::string, std::string> attributes) {
    device->AddClassification(TClassification(score, std::move(attributes)));
  }

  TDeviceManager Devices;
  std::string PreviousDirectory;
  std::string WorkDirectory;
};

TEST_F(DeviceReports, EmptyTableWritesHeadersOnly) {
  DumpReports(Devices);
  EXPECT_EQ(FilesBelow(), (std::set<std::string>{"output/all_devices_list.csv", "output/unknown_list.csv"}));
  EXPECT_EQ(Lines("output/all_devices_list.csv"), std::vector<std::string>{Header});
  EXPECT_EQ(Lines("output/unknown_list.csv"), std::vector<std::string>{Header});
}

TEST_F(DeviceReports, RowsInTableOrderAndOneFilePerClass) {
  TNetworkDevice *printer = AddDevice("198.18.1.21", "3c:d9:2b:01:01:15");
  TNetworkDevice *silent = AddDevice("198.18.1.24", "00:e0:4c:01:01:18");
  TNetworkDevice *nas = AddDevice("198.18.1.20", "00:11:32:01:01:14");
  TNetworkDevice *camera = AddDevice("198.18.2.10", "00:40:8c:01:02:0a");
  Classify(printer, 80, {{"vendor", "HP"}, {"model", "LaserJet 400"}, {"class", "Printer"}});
  Classify(printer, 20, {{"vendor", "Brother"}, {"model", "HL"}, {"class", "Fax"}});
  Classify(nas, 70, {{"vendor", "Synology"}, {"model", "DS"}, {"class", "Storage"}});
  Classify(camera, 65, {{"vendor", "Axis"}, {"model", "M1011"}, {"class", "Printer"}});
  (void)silent;

  DumpReports(Devices);

  EXPECT_EQ(FilesBelow(), (std::set<std::string>{"output/all_devices_list.csv", "output/Printer_list.csv",
                                                 "output/Storage_list.csv", "output/unknown_list.csv"}));
  EXPECT_EQ(Lines("output/all_devices_list.csv"),
            (std::vector<std::string>{Header, "198.18.1.21,3C:D9:2B:01:01:15,HP,LaserJet 400,80,Printer",
                                      "198.18.1.24,00:E0:4C:01:01:18,,,,",
                                      "198.18.1.20,00:11:32:01:01:14,Synology,DS,70,Storage",
                                      "198.18.2.10,00:40:8C:01:02:0A,Axis,M1011,65,Printer"}));
  EXPECT_EQ(Lines("output/Printer_list.csv"),
            (std::vector<std::string>{Header, "198.18.1.21,3C:D9:2B:01:01:15,HP,LaserJet 400,80,Printer",
                                      "198.18.2.10,00:40:8C:01:02:0A,Axis,M1011,65,Printer"}));
  EXPECT_EQ(Lines("output/Storage_list.csv"),
            (std::vector<std::string>{Header, "198.18.1.20,00:11:32:01:01:14,Synology,DS,70,Storage"}));
  EXPECT_EQ(Lines("output/unknown_list.csv"),
            (std::vector<std::string>{Header, "198.18.1.24,00:E0:4C:01:01:18,,,,"}));
}

TEST_F(DeviceReports, ClassificationWithoutClassCountsAsUnknown) {
  TNetworkDevice *device = AddDevice("198.18.1.30", "ac:22:0b:01:01:1e");
  Classify(device, 40, {{"vendor", "Dell"}, {"model", "Latitude"}});
  DumpReports(Devices);
  EXPECT_EQ(FilesBelow(), (std::set<std::string>{"output/all_devices_list.csv", "output/unknown_list.csv"}));
  EXPECT_EQ(Lines("output/all_devices_list.csv"),
            (std::vector<std::string>{Header, "198.18.1.30,AC:22:0B:01:01:1E,Dell,Latitude,40,"}));
  EXPECT_EQ(Lines("output/unknown_list.csv"), Lines("output/all_devices_list.csv"));
}

TEST_F(DeviceReports, EveryRunRewritesTheFiles) {
  TNetworkDevice *device = AddDevice("198.18.1.22", "5c:aa:fd:01:01:16");
  DumpReports(Devices);
  EXPECT_EQ(Lines("output/unknown_list.csv").size(), 2u);
  Classify(device, 90, {{"vendor", "Sonos"}, {"model", "One"}, {"class", "Media"}});
  DumpReports(Devices);
  EXPECT_EQ(Lines("output/unknown_list.csv"), std::vector<std::string>{Header});
  EXPECT_EQ(Lines("output/Media_list.csv").size(), 2u);
  EXPECT_EQ(Lines("output/all_devices_list.csv").size(), 2u);
}

TEST_F(DeviceReports, MissingDirectoryIsCreatedAgain) {
  DumpReports(Devices);
  RemoveTree("output");
  DumpReports(Devices);
  EXPECT_EQ(FilesBelow(), (std::set<std::string>{"output/all_devices_list.csv", "output/unknown_list.csv"}));
}

TEST_F(DeviceReports, UnopenableFileIsReportedAndTheOthersAreWritten) {
  ASSERT_EQ(mkdir("output", 0755), 0);
  // A directory where a report file should go cannot be opened for writing.
  ASSERT_EQ(mkdir("output/all_devices_list.csv", 0755), 0);
  AddDevice("198.18.1.24", "00:e0:4c:01:01:18");
  TLogCapture log;
  DumpReports(Devices);
  EXPECT_EQ(log.Count("ERROR: Unable to open output file: output/all_devices_list.csv\n"), 1u) << log.Text();
  EXPECT_EQ(Lines("output/unknown_list.csv").size(), 2u);
}

// Class texts from the service must each land in one file inside "output".
struct TClassNameCase {
  const char *Name;
  const char *ClassText;
  const char *FileName;
};

// gtest shows a case by its name, never by its bytes.
void PrintTo(const TClassNameCase &c, std::ostream *out) { *out << c.Name; }

class ClassFileNames : public DeviceReports, public ::testing::WithParamInterface<TClassNameCase> {};

TEST_P(ClassFileNames, ClassTextBecomesOneFileInsideOutput) {
  const TClassNameCase &c = GetParam();
  EXPECT_EQ(TClassSummaryFileDumper::ClassFileName(c.ClassText), c.FileName);
  TNetworkDevice *device = AddDevice("198.18.1.20", "00:11:32:01:01:14");
  Classify(device, 50, {{"vendor", "V"}, {"model", "M"}, {"class", c.ClassText}});
  DumpReports(Devices);
  const std::string expected = std::string("output/") + c.FileName;
  EXPECT_EQ(FilesBelow(),
            (std::set<std::string>{"output/all_devices_list.csv", "output/unknown_list.csv", expected}));
  // A class text with a line break spans two lines of its quoted field, so
  // only the start of the device's record is checked.
  std::vector<std::string> lines = Lines(expected);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], Header);
  EXPECT_EQ(lines[1].rfind("198.18.1.20,00:11:32:01:01:14,V,M,50,", 0), 0u) << lines[1];
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ClassFileNames,
    ::testing::Values(TClassNameCase{"PlainClass", "Printer", "Printer_list.csv"},
                      TClassNameCase{"ParentDirectories", "../../x", ".._.._x_list.csv"},
                      TClassNameCase{"Slash", "a/b", "a_b_list.csv"},
                      TClassNameCase{"AbsolutePath", "/etc/passwd", "_etc_passwd_list.csv"},
                      TClassNameCase{"DotDotOnly", "..", ".._list.csv"},
                      TClassNameCase{"WindowsPath", "C:\\Windows\\x", "C__Windows_x_list.csv"},
                      TClassNameCase{"LineBreakAndTab", "line\nbreak\ttab", "line_break_tab_list.csv"},
                      TClassNameCase{"ShellAndWindowsSpecials", "a*b?c\"d<e>f|g", "a_b_c_d_e_f_g_list.csv"},
                      TClassNameCase{"NonAsciiAndBlank", "Caméra IP", "Caméra IP_list.csv"}),
    [](const ::testing::TestParamInfo<TClassNameCase> &info) { return std::string(info.param.Name); });

TEST_F(DeviceReports, ClassesThatReduceToOneNameShareTheFile) {
  Classify(AddDevice("198.18.1.20", "00:11:32:01:01:14"), 50, {{"class", "a/b"}});
  Classify(AddDevice("198.18.1.21", "3c:d9:2b:01:01:15"), 50, {{"class", "a_b"}});
  DumpReports(Devices);
  std::vector<std::string> lines = Lines("output/a_b_list.csv");
  ASSERT_EQ(lines.size(), 3u) << "neither class may overwrite the other's list";
  EXPECT_EQ(lines[1].rfind("198.18.1.20,", 0), 0u);
  EXPECT_EQ(lines[2].rfind("198.18.1.21,", 0), 0u);
}

}  // namespace
