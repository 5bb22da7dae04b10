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
#include "evidence/EvidenceRecord.h"
#include "tests/common/HostileText.h"
#include "reports/ClassSummaryFileDumper.h"
#include "reports/DeviceReports.h"
#include "reports/JsonLinesDumper.h"

namespace {

// The first row of every CSV report. The row checks below follow the same column order, with the
// MAC address in upper case and the best classification's score.
const std::string Header = "IP Address,MAC Address,Vendor,Model,Best Score,Classes";

// Runs each test in a fresh directory of its own and removes it afterwards.
class DeviceReports : public ::testing::Test {
 protected:
  // Remembers the current directory so TearDown can go back to it. It then makes a unique
  // directory under /tmp, where mkdtemp replaces the XXXXXX in pattern in place, and moves into
  // it. The reports' relative "output" directory therefore lands inside it. A failed ASSERT here
  // stops the test before it runs.
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    PreviousDirectory = cwd;
    char pattern[] = "/tmp/kv-reports-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    WorkDirectory = pattern;
    ASSERT_EQ(chdir(WorkDirectory.c_str()), 0);
  }
  // Leaves the work directory before removing it, so that later tests do not run from a directory
  // that no longer exists.
  void TearDown() override {
    EXPECT_EQ(chdir(PreviousDirectory.c_str()), 0);
    RemoveTree(WorkDirectory);
  }

  // Works depth first. A path that opens as a directory has its entries removed, except "." and
  // "..", and then the directory itself. Any other path is unlinked as a file. Errors from every
  // call are ignored.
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
    // Directories are descended into but not listed, so an empty subdirectory adds nothing. A
    // directory that cannot be opened gives an empty set.
    std::set<std::string> files;
    DIR *directory = opendir(relative.c_str());
    if (directory == nullptr)
      return files;
    while (dirent *entry = readdir(directory)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      // Names are joined without a leading "./", so the top call yields paths such as
      // "output/devices.jsonl".
      std::string path = relative == "." ? name : relative + "/" + name;
      struct stat status;
      // lstat does not follow a symbolic link, so a link to a directory is listed as a file rather
      // than descended into.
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

  // Returns the file's lines without their line breaks. A file that cannot be opened fails the
  // expectation and returns an empty vector, so a comparison against it fails as well.
  static std::vector<std::string> Lines(const std::string &path) {
    std::ifstream file(path);
    EXPECT_TRUE(file.good()) << path;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line))
      lines.push_back(line);
    return lines;
  }

  // The device is built with true as its second argument, which the JSON test shows as
  // "local":true. The pointer is returned so the test can add classifications and evidence after
  // the device is in the table.
  TNetworkDevice *AddDevice(const char *ip, const char *mac) {
    auto *device = new TNetworkDevice(TIPAddress(ip), true);
    device->SetMacAddress(TMacAddress(mac));
    Devices.AddDevice(device);
    return device;
  }

  // A device may take several classifications. The reports use the highest score: the printer's 80
  // beats its 20, and its Fax class gets no file.
  static void Classify(TNetworkDevice *device, int score, std::map<std::string, std::string> attributes) {
    device->AddClassification(TClassification(score, std::move(attributes)));
  }

  TDeviceManager Devices;
  std::string PreviousDirectory;
  std::string WorkDirectory;
};

// Even with no devices, one dump creates output, the two CSV lists holding only the header, and
// the JSON Lines file. No per-class list is written.
TEST_F(DeviceReports, EmptyTableWritesHeadersOnly) {
  DumpReports(Devices);
  EXPECT_EQ(FilesBelow(),
            (std::set<std::string>{"output/all_devices_list.csv", "output/devices.jsonl", "output/unknown_list.csv"}));
  EXPECT_EQ(Lines("output/all_devices_list.csv"), std::vector<std::string>{Header});
  EXPECT_EQ(Lines("output/unknown_list.csv"), std::vector<std::string>{Header});
}

// Rows follow insertion order, not address order, since .24 comes before .20. The printer and the
// camera share Printer_list.csv. The unclassified device has four empty columns and appears only
// in the full and unknown lists.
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

  EXPECT_EQ(FilesBelow(),
            (std::set<std::string>{"output/all_devices_list.csv", "output/devices.jsonl", "output/Printer_list.csv",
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
  EXPECT_EQ(Lines("output/unknown_list.csv"), (std::vector<std::string>{Header, "198.18.1.24,00:E0:4C:01:01:18,,,,"}));
}

// A classification without a "class" attribute leaves the Classes column empty. That device goes
// to unknown_list.csv and no class file is made.
TEST_F(DeviceReports, ClassificationWithoutClassCountsAsUnknown) {
  TNetworkDevice *device = AddDevice("198.18.1.30", "ac:22:0b:01:01:1e");
  Classify(device, 40, {{"vendor", "Dell"}, {"model", "Latitude"}});
  DumpReports(Devices);
  EXPECT_EQ(FilesBelow(),
            (std::set<std::string>{"output/all_devices_list.csv", "output/devices.jsonl", "output/unknown_list.csv"}));
  EXPECT_EQ(Lines("output/all_devices_list.csv"),
            (std::vector<std::string>{Header, "198.18.1.30,AC:22:0B:01:01:1E,Dell,Latitude,40,"}));
  EXPECT_EQ(Lines("output/unknown_list.csv"), Lines("output/all_devices_list.csv"));
}

// The second dump replaces the files rather than appending to them. The unknown list drops to the
// header once the device is classified, and the full list still holds one row.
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

// Removing output between runs must not stop the next dump, which creates the directory again.
TEST_F(DeviceReports, MissingDirectoryIsCreatedAgain) {
  DumpReports(Devices);
  RemoveTree("output");
  DumpReports(Devices);
  EXPECT_EQ(FilesBelow(),
            (std::set<std::string>{"output/all_devices_list.csv", "output/devices.jsonl", "output/unknown_list.csv"}));
}

// A directory named like a report makes that one open fail. The failure is logged once with its
// path, and the other reports are still written with their header and one row.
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
  // Name is the case's label in gtest output and test names, ClassText the device's class
  // attribute, and FileName the expected file inside output.
  const char *Name;
  const char *ClassText;
  const char *FileName;
};

// gtest shows a case by its name, never by its bytes.
void PrintTo(const TClassNameCase &c, std::ostream *out) { *out << c.Name; }

// Combines the fixture's private work directory with the parameterised cases.
class ClassFileNames : public DeviceReports, public ::testing::WithParamInterface<TClassNameCase> {};

// Checks the name function directly, then checks that one dump adds exactly that file and no other
// path.
TEST_P(ClassFileNames, ClassTextBecomesOneFileInsideOutput) {
  const TClassNameCase &c = GetParam();
  EXPECT_EQ(TClassSummaryFileDumper::ClassFileName(c.ClassText), c.FileName);
  TNetworkDevice *device = AddDevice("198.18.1.20", "00:11:32:01:01:14");
  Classify(device, 50, {{"vendor", "V"}, {"model", "M"}, {"class", c.ClassText}});
  DumpReports(Devices);
  const std::string expected = std::string("output/") + c.FileName;
  EXPECT_EQ(FilesBelow(), (std::set<std::string>{"output/all_devices_list.csv", "output/devices.jsonl",
                                                 "output/unknown_list.csv", expected}));
  // A class text with a line break spans two lines of its quoted field, so
  // only the start of the device's record is checked.
  std::vector<std::string> lines = Lines(expected);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], Header);
  // rfind with a start position of 0 matches only at the beginning, so this is a starts-with test.
  EXPECT_EQ(lines[1].rfind("198.18.1.20,00:11:32:01:01:14,V,M,50,", 0), 0u) << lines[1];
}

// The cases show the rule. '/', '\\', ':', tab, line break and the characters *?"<>| each become
// '_', while dots, spaces and non-ASCII bytes stay, and "_list.csv" is appended. For example,
// "../../x" becomes ".._.._x_list.csv", whose name has no slash and so stays inside output.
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

// "a/b" reduces to "a_b", the same as the second device's class. Both rows must end up in the one
// file, in table order, behind a single header.
TEST_F(DeviceReports, ClassesThatReduceToOneNameShareTheFile) {
  Classify(AddDevice("198.18.1.20", "00:11:32:01:01:14"), 50, {{"class", "a/b"}});
  Classify(AddDevice("198.18.1.21", "3c:d9:2b:01:01:15"), 50, {{"class", "a_b"}});
  DumpReports(Devices);
  std::vector<std::string> lines = Lines("output/a_b_list.csv");
  ASSERT_EQ(lines.size(), 3u) << "neither class may overwrite the other's list";
  EXPECT_EQ(lines[1].rfind("198.18.1.20,", 0), 0u);
  EXPECT_EQ(lines[2].rfind("198.18.1.21,", 0), 0u);
}

// ---- JSON Lines export ----

TEST_F(DeviceReports, JsonLinesHoldEveryDeviceWithAddressesNamesPortsAndAnswers) {
  TNetworkDevice *nas = AddDevice("198.18.1.20", "00:11:32:01:01:14");
  nas->AddStringEvidence("dns_name", "nas.kvlab.test");
  nas->AddStringEvidence("netbios_name", "NAS");
  nas->AddOpenTCPPort(445);
  nas->AddOpenTCPPort(22);
  nas->AddIntegerEvidence("udp_port", 137);
  // As the scan plan leaves it: the TCP scan done, the UDP scan pending.
  nas->AddEvidence("scan_status", TMultiTypeMapValue(TAttributeData{"SCAN_TCP_PORTS", true}));
  nas->AddEvidence("scan_status", TMultiTypeMapValue(TAttributeData{"SCAN_UDP_PORTS", false}));
  nas->SetScanSummary(1, time(nullptr));
  Classify(nas, 87, {{"vendor", "Synology"}, {"model", "DS920+"}, {"class", "NAS"}});
  Classify(nas, 12, {{"vendor", "QNAP"}, {"class", "NAS"}});
  // A device known only by its MAC address has a null IP, "local":false and an empty
  // classifications array, as checked on the second line.
  Devices.AddDevice(new TNetworkDevice(TMacAddress("5c:aa:fd:01:01:16")));

  DumpReports(Devices);

  const std::vector<std::string> lines = Lines("output/devices.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  const std::string &line = lines[0];
  // Ports are listed in ascending order: 445 is added before 22, yet the list reads [22,445].
  // Classifications run from the highest score down, each with the score first and then its
  // attributes in key order. The seen times are checked only up to "20", because they come from
  // the current clock.
  for (const char *part :
       {"{\"ip\":\"198.18.1.20\",\"mac\":\"00:11:32:01:01:14\",\"local\":true,", "\"dns_names\":[\"nas.kvlab.test\"]",
        "\"netbios_names\":[\"NAS\"]", "\"tcp_ports\":[22,445]", "\"udp_ports\":[137]",
        "\"scans\":{\"done\":1,\"pending\":1}",
        "\"classifications\":[{\"score\":87,\"class\":\"NAS\",\"model\":\"DS920+\",\"vendor\":\"Synology\"},"
        "{\"score\":12,\"class\":\"NAS\",\"vendor\":\"QNAP\"}]",
        "\"first_seen\":\"20", "\"last_seen\":\"20"})
    EXPECT_NE(line.find(part), std::string::npos) << part << "\nin " << line;
  // Each device is one whole JSON object on its own line.
  EXPECT_EQ(line.back(), '}');
  EXPECT_EQ(lines[1].rfind("{\"ip\":null,\"mac\":\"5C:AA:FD:01:01:16\",\"local\":false,", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("\"classifications\":[]"), std::string::npos) << lines[1];
}

// Every form the vocabulary reports is listed under its own key, its
// escaped client texts written as the bytes they stand for.
TEST_F(DeviceReports, JsonLinesListTheReportedFormsFieldByField) {
  // Evidence records are listed under plural keys, one object per record. The user agent's "\x22"
  // escapes are written as quote characters, which JSON then escapes as \". The "mdns" key appears
  // as an empty array even though the device has no such evidence.
  TNetworkDevice *plug = AddDevice("198.18.1.30", "24:ce:33:01:01:30");
  plug->AddEvidence(
      "looked_up_name",
      TMultiTypeMapValue(TEvidenceRecord("looked_up_name").Set("name", "a.example").Set("source", "dns")));
  plug->AddEvidence("http_user_agent",
                    TMultiTypeMapValue(TEvidenceRecord("http_user_agent").Set("value", "Acme/1.0 \\x22q\\x22")));
  DumpReports(Devices);
  const std::vector<std::string> lines = Lines("output/devices.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  for (const char *part : {"\"looked_up_names\":[{\"name\":\"a.example\",\"source\":\"dns\"}]",
                           "\"http_user_agents\":[{\"value\":\"Acme/1.0 \\\"q\\\"\"}]", "\"mdns\":[]"})
    EXPECT_NE(lines[0].find(part), std::string::npos) << part << "\nin " << lines[0];
}

// No path may contain "/.", so no hidden temporary file is left behind. Blocking the temporary
// name with a directory then makes the dump log an error for devices.jsonl, while the previous
// file and its one line stay in place.
TEST_F(DeviceReports, EveryReportIsRenamedIntoPlaceAndNoTemporaryFileStays) {
  AddDevice("198.18.1.22", "5c:aa:fd:01:01:16");
  DumpReports(Devices);
  for (const std::string &file : FilesBelow())
    EXPECT_EQ(file.find("/."), std::string::npos) << "left behind: " << file;
  // A report that cannot be put in place leaves the old one and no temporary file.
  ASSERT_EQ(mkdir("output/.devices.jsonl.tmp", 0755), 0);
  TLogCapture log;
  DumpReports(Devices);
  EXPECT_EQ(log.Count("ERROR: Unable to open output file: output/devices.jsonl\n"), 1u) << log.Text();
  EXPECT_EQ(Lines("output/devices.jsonl").size(), 1u);
}

struct TQuoteCase {
  const char *Name;
  // std::string rather than const char*, so the case built with an explicit length keeps its NUL
  // byte.
  std::string Text;
  std::string Quoted;
};

// gtest shows a case by its name, never by its bytes.
void PrintTo(const TQuoteCase &c, std::ostream *out) { *out << c.Name; }

class JsonQuote : public ::testing::TestWithParam<TQuoteCase> {};

TEST_P(JsonQuote, TextBecomesAValidJsonString) {
  EXPECT_EQ(TJsonLinesDumper::Quote(GetParam().Text), GetParam().Quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonQuote,
    ::testing::Values(TQuoteCase{"Plain", "NAS", "\"NAS\""},
                      TQuoteCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      TQuoteCase{"LineBreaksAndTab", "a\r\nb\tc", "\"a\\r\\nb\\tc\""},
                      TQuoteCase{"OtherControlBytes", std::string("a\0b\x1f\x7f", 5), "\"a\\u0000b\\u001f\\u007f\""},
                      TQuoteCase{"ValidUtf8StaysAsItIs", "Cam\xc3\xa9ra \xe2\x82\xac \xf0\x9f\x93\xb7",
                                 "\"Cam\xc3\xa9ra \xe2\x82\xac \xf0\x9f\x93\xb7\""},
                      TQuoteCase{"Latin1ByteIsEscaped", "Cam\xe9ra", "\"Cam\\u00e9ra\""},
                      TQuoteCase{"TruncatedSequence", "a\xe2\x82", "\"a\\u00e2\\u0082\""},
                      TQuoteCase{"OverlongSlash", "\xc0\xaf", "\"\\u00c0\\u00af\""},
                      TQuoteCase{"Surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
                      TQuoteCase{"C1Controls",
                                 "\xc2\x80\xc2\x9b"
                                 "2J\xc2\xa0",
                                 "\"\\u0080\\u009b2J\xc2\xa0\""},
                      TQuoteCase{"HostileName", hostile::Name,
                                 "\"\\u001b]0;owned\\u0007 \\u001b[31;1mred%n%s%x\\u007f\\u009b2J\\nfake line\""},
                      TQuoteCase{"Empty", "", "\"\""}),
    [](const ::testing::TestParamInfo<TQuoteCase> &info) { return std::string(info.param.Name); });

}  // namespace
