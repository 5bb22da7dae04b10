// Engines reading capture files (-r): the devices of a file, found through
// the same decoding and analysis as live capture, with the file's own time;
// two engines side by side in one process without touching each other; a
// file cut short or missing.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/NetworkDevice.h"
#include "engine/Engine.h"
#include "tests/packets/fixtures/Frames.h"

namespace fs = std::filesystem;

namespace {

constexpr time_t CaptureStart = 1685059200;  // 2023-05-26T00:00:00Z

// An ARP request from 198.18.1.<host> with hardware address 02:6B:76:01:01:<host>.
std::vector<uint8_t> ArpFrom(uint8_t host) {
  std::vector<uint8_t> frame = frames::ArpRequest;
  frame[31] = host;  // sender IPv4 address, last byte
  frame[27] = host;  // sender MAC, last byte
  frame[11] = host;  // Ethernet source, last byte
  return frame;
}

// A scratch folder for one engine: its capture, configuration, log and reports.
class TEngineFolder {
 public:
  explicit TEngineFolder(const std::string &name)
      : Path(fs::temp_directory_path() / ("kv-replay-" + std::to_string(getpid()) + "-" + name)) {
    fs::remove_all(Path);
    fs::create_directories(Path);
    std::ofstream(Path / "scanner.conf") << "home_net=198.18.1.0/24\nreport_dir=" << (Path / "output").string()
                                         << "\nlogfile=" << (Path / "scanner.log").string() << "\n";
  }
  ~TEngineFolder() { fs::remove_all(Path); }

  // Writes the frames, one second apart from CaptureStart.
  std::string WriteCapture(const std::vector<std::vector<uint8_t>> &frames) const {
    const std::string file = (Path / "capture.pcap").string();
    pcap_t *dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t *dumper = pcap_dump_open(dead, file.c_str());
    for (size_t index = 0; index < frames.size(); ++index) {
      struct pcap_pkthdr header {};
      header.ts.tv_sec = CaptureStart + static_cast<time_t>(index);
      header.caplen = header.len = static_cast<bpf_u_int32>(frames[index].size());
      pcap_dump(reinterpret_cast<u_char *>(dumper), &header, frames[index].data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return file;
  }
  std::string Config() const { return (Path / "scanner.conf").string(); }
  std::vector<std::string> ReportLines() const {
    std::ifstream in(Path / "output" / "devices.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  fs::path Path;
};

// Starts an engine on the file (-t: its classification service is one on
// loopback that nobody runs, so answers fail fast and are given up).
bool StartReplay(TEngine &engine, const TEngineFolder &folder, const std::string &file) {
  std::vector<std::string> words = {"tollard", "-t", "-c", folder.Config(), "-r", file};
  std::vector<char *> argv;
  for (std::string &word : words)
    argv.push_back(word.data());
  return engine.Start(static_cast<int>(argv.size()), argv.data());
}

// Polls until the engine says it is done; bounded.
bool RunToItsEnd(TEngine &engine, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (engine.Poll()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::set<std::string> Addresses(const TEngine &engine) {
  std::set<std::string> addresses;
  for (size_t index = 0; index < engine.GetDeviceCount(); ++index)
    addresses.insert(engine.GetDevice(index)->GetIPAddress().ToString());
  return addresses;
}

}  // namespace

// Two engines in one process, each with its own configuration, capture,
// devices and reports: nothing of one reaches the other.
TEST(CaptureReplay, TwoEnginesReadTwoCapturesWithoutInterference) {
  TEngineFolder first("first"), second("second");
  const std::string firstFile = first.WriteCapture({ArpFrom(20), ArpFrom(21), frames::DhcpDiscoverLaptop});
  const std::string secondFile = second.WriteCapture({ArpFrom(30), ArpFrom(31), ArpFrom(32)});
  TEngine one, two;
  ASSERT_TRUE(StartReplay(one, first, firstFile));
  ASSERT_TRUE(StartReplay(two, second, secondFile));
  ASSERT_TRUE(RunToItsEnd(one));
  ASSERT_TRUE(RunToItsEnd(two));

  EXPECT_EQ(Addresses(one), (std::set<std::string>{"198.18.1.20", "198.18.1.21"}));
  EXPECT_EQ(Addresses(two), (std::set<std::string>{"198.18.1.30", "198.18.1.31", "198.18.1.32"}));
  // The laptop's DHCP discover made it a device of the first engine only
  // (by its MAC, which the first ARP request shares: 02:6B:76:01:01:14).
  bool laptop = false;
  for (size_t index = 0; index < one.GetDeviceCount(); ++index)
    laptop = laptop || one.GetDevice(index)->GetEvidenceText().find("laptop1") != std::string::npos;
  EXPECT_TRUE(laptop);
  // The file's time, not the wall clock's.
  EXPECT_EQ(one.GetDevice(0)->GetFirstSeen(), CaptureStart);
  EXPECT_EQ(two.GetDevice(2)->GetFirstSeen(), CaptureStart + 2);

  one.Shutdown();
  two.Shutdown();
  EXPECT_EQ(one.GetExitStatus(), 0);
  EXPECT_EQ(two.GetExitStatus(), 0);
  const std::vector<std::string> firstReport = first.ReportLines(), secondReport = second.ReportLines();
  ASSERT_EQ(firstReport.size(), 2u);
  ASSERT_EQ(secondReport.size(), 3u);
  EXPECT_NE(firstReport[0].find("\"first_seen\":\"2023-05-26T00:00:00Z\""), std::string::npos) << firstReport[0];
  for (const std::string &line : secondReport)
    EXPECT_EQ(line.find("198.18.1.2"), std::string::npos) << "a device of the other capture: " << line;
}

// A capture cut in its last record still yields the devices read before
// it; the run then ends with a message and a non-zero exit status.
TEST(CaptureReplay, TruncatedLastRecordKeepsTheDevicesBeforeItAndFails) {
  TEngineFolder folder("cut");
  const std::string file = folder.WriteCapture({ArpFrom(40), ArpFrom(41), ArpFrom(42)});
  fs::resize_file(file, fs::file_size(file) - 10);
  TEngine engine;
  ASSERT_TRUE(StartReplay(engine, folder, file));
  ASSERT_TRUE(RunToItsEnd(engine));
  EXPECT_EQ(Addresses(engine), (std::set<std::string>{"198.18.1.40", "198.18.1.41"}));
  testing::internal::CaptureStderr();
  engine.Shutdown();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(engine.GetExitStatus(), 1);
  EXPECT_NE(errors.find(file + ": "), std::string::npos) << errors;
  EXPECT_NE(errors.find("after 2 frames"), std::string::npos) << errors;
  EXPECT_EQ(folder.ReportLines().size(), 2u);
}

TEST(CaptureReplay, MissingAndUnreadableFilesAreNamedAndFail) {
  TEngineFolder folder("missing");
  struct TCase {
    std::string File;
    std::string Reason;
  };
  std::ofstream(folder.Path / "notes.txt") << "not a capture\n";
  for (const TCase &c : {TCase{(folder.Path / "nowhere.pcap").string(), "No such file or directory"},
                         TCase{(folder.Path / "notes.txt").string(), "not a capture file libpcap can read"},
                         TCase{folder.Path.string(), "is a directory"}}) {
    SCOPED_TRACE(c.File);
    TEngine engine;
    ASSERT_TRUE(StartReplay(engine, folder, c.File));
    ASSERT_TRUE(RunToItsEnd(engine));
    testing::internal::CaptureStderr();
    engine.Shutdown();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(engine.GetExitStatus(), 1);
    EXPECT_NE(errors.find("Error: " + c.File + ": " + c.Reason), std::string::npos) << errors;
  }
}
