// What the user sees of the engine's work: new devices, first
// classifications, the progress line when due and changed, the summary; and
// which networks still need the user's yes before they are scanned.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceManager.h"
#include "devices/NetworkDevice.h"
#include "engine/ProgressReporter.h"
#include "engine/ScanConfirmation.h"

namespace {

std::vector<std::string> Taken(TUserMessages &messages) {
  std::vector<std::string> shown;
  while (std::optional<TUserMessage> message = messages.Take())
    shown.push_back(UserMessageLine(*message));
  return shown;
}

class ProgressReporterTest : public ::testing::Test {
 protected:
  TProgressReporter Make(bool announce, int progressSeconds = 30) {
    TProgressReporter::TSettings settings;
    settings.AnnounceDevices = announce;
    settings.ProgressSeconds = progressSeconds;
    settings.Clock = [this] { return Now; };
    return TProgressReporter(std::move(settings), Messages);
  }
  TNetworkDevice *Add(const char *address, const char *mac) {
    auto *device = new TNetworkDevice(TIPAddress(address), true);
    device->SetMacAddress(TMacAddress(mac));
    Devices.AddDevice(device);
    return device;
  }

  time_t Now = 1000;
  TUserMessages Messages;
  TDeviceManager Devices;
};

TEST_F(ProgressReporterTest, NewDevicesAndFirstClassificationsAreAnnouncedOnce) {
  TProgressReporter reporter = Make(true);
  TNetworkDevice *printer = Add("198.18.1.21", "02:00:00:00:00:21");
  reporter.NewDevice(*printer);
  TNetworkDevice unaddressed{TMacAddress("02:00:00:00:00:99")};
  reporter.NewDevice(unaddressed);  // a DHCP client before its lease: never "0.0.0.0"
  TNetworkDevice probed{TIPAddress("198.18.1.26")};
  reporter.NewDevice(probed);  // named with -a, no frame of it seen yet: no "00:00:00:00:00:00"
  reporter.Tick(Devices);
  printer->AddClassification(TClassification(93, {{"vendor", "HP"}, {"model", "LaserJet M404"}, {"class", "printer"}}));
  ++Now;
  reporter.Tick(Devices);
  ++Now;
  reporter.Tick(Devices);  // already announced
  EXPECT_EQ(Taken(Messages),
            (std::vector<std::string>{"New device 198.18.1.21 (02:00:00:00:00:21).",
                                      "New device 02:00:00:00:00:99 (no IPv4 address yet).", "New device 198.18.1.26.",
                                      "Classified 198.18.1.21: printer, HP LaserJet M404 (score 93)."}));
}

TEST_F(ProgressReporterTest, QuietSettingKeepsDeviceLinesButNotProgress) {
  TProgressReporter reporter = Make(false, 30);
  TNetworkDevice *device = Add("198.18.1.22", "02:00:00:00:00:22");
  reporter.NewDevice(*device);
  device->AddClassification(TClassification(50, {{"class", "speaker"}}));
  Now += 30;
  reporter.Tick(Devices);
  EXPECT_EQ(Taken(Messages),
            (std::vector<std::string>{"[0:30] devices found 1, scans done 0, pending 0, classified 1/1"}));
}

TEST_F(ProgressReporterTest, ProgressLineWhenDueAndChangedOnly) {
  TProgressReporter reporter = Make(false, 30);
  TNetworkDevice *device = Add("198.18.1.23", "02:00:00:00:00:23");
  device->AddEvidence("scan_status", TMultiTypeMapValue(TAttributeData{"tcp_scan", true}));
  device->AddEvidence("scan_status", TMultiTypeMapValue(TAttributeData{"udp_scan", false}));
  Now += 29;
  reporter.Tick(Devices);  // not due
  Now += 1;
  reporter.Tick(Devices);
  Now += 30;
  reporter.Tick(Devices);  // due, but nothing changed
  Add("198.18.1.24", "02:00:00:00:00:24");
  Now += 3600;
  reporter.Tick(Devices);
  EXPECT_EQ(Taken(Messages), (std::vector<std::string>{
                                 "[0:30] devices found 1, scans done 1, pending 0, classified 0/1",
                                 "[1:01:00] devices found 2, scans done 1, pending 0, classified 0/2",
                             }));
}

TEST_F(ProgressReporterTest, SummaryHasTheTableAndTheFigures) {
  TProgressReporter reporter = Make(true);
  EXPECT_EQ(reporter.Summary(Devices, "output"),
            "Ran 0:00: 0 devices found, 0 classified, 0 scans done, 0 pending. Reports in output/.");
  TNetworkDevice *device = Add("198.18.1.25", "02:00:00:00:00:25");
  device->AddClassification(TClassification(70, {{"vendor", "Axis"}, {"class", "camera"}}));
  Now += 75;
  const std::string summary = reporter.Summary(Devices, "run/output");
  EXPECT_NE(summary.find("198.18.1.25  02:00:00:00:00:25"), std::string::npos) << summary;
  EXPECT_NE(summary.find("camera"), std::string::npos) << summary;
  EXPECT_EQ(summary.substr(summary.find("Ran ")),
            "Ran 1:15: 1 devices found, 1 classified, 0 scans done, 0 pending. Reports in run/output/.");
}

TEST(ScanConfirmation, OnlyNetworksOutsideTheLabAndNotAgreedToBeforeAreAsked) {
  char pattern[] = "/tmp/kv-confirm-XXXXXX";
  const int descriptor = mkstemp(pattern);
  ASSERT_GE(descriptor, 0);
  close(descriptor);
  const TCIDRBlock home("192.168.1.0/24"), other("10.20.0.0/16"), lab("198.18.1.0/24"), bench("198.19.5.0/24");
  TScanConfirmation confirmation(pattern);
  EXPECT_EQ(confirmation.Unconfirmed({home, lab, bench}), (std::vector<TCIDRBlock>{home, bench}))
      << "the lab's own networks only, not the rest of 198.18.0.0/15";
  ASSERT_TRUE(confirmation.Remember({home}));
  EXPECT_EQ(confirmation.Unconfirmed({home, other, lab}), std::vector<TCIDRBlock>{other});
  std::ofstream(pattern, std::ios::app) << "not a block\n" << std::string(200, '1') << "\n10.20.0.0/16\n";
  EXPECT_EQ(confirmation.Unconfirmed({other}), std::vector<TCIDRBlock>{other})
      << "an over-long line ends the reading; nothing after it counts";
  unlink(pattern);
}

}  // namespace
