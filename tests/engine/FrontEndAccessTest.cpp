// What the window reads of the engine: one device's display values, and
// the table and counters while no engine runs.
#include <gtest/gtest.h>

#include "devices/NetworkDevice.h"
#include "engine/FrontEndAccess.h"
#include "scan/ScanThread.h"

TEST(FrontEndAccess, UnclassifiedDeviceHasAddressesOnly) {
  TNetworkDevice device(TIPAddress("198.18.1.60"), false);
  device.SetMacAddress(TMacAddress("02:00:00:00:01:3c"));
  const TDeviceDetail detail = GetDeviceDetail(device);
  EXPECT_EQ(detail.IPText, "198.18.1.60");
  EXPECT_EQ(detail.MacText, "02:00:00:00:01:3C");
  EXPECT_EQ(detail.VendorText, "");
  EXPECT_EQ(detail.ModelText, "");
  EXPECT_EQ(detail.ClassText, "");
  EXPECT_EQ(detail.Score, 0);
}

TEST(FrontEndAccess, BestClassificationGivesVendorModelClassAndScore) {
  TNetworkDevice device(TIPAddress("198.18.1.20"), false);
  device.AddClassification(TClassification(40, {{"vendor", "Other"}, {"model", "X"}, {"class", "printer"}}));
  device.AddClassification(TClassification(83, {{"vendor", "Axis"}, {"model", "M3045-V"}, {"class", "camera"}}));
  const TDeviceDetail detail = GetDeviceDetail(device);
  EXPECT_EQ(detail.VendorText, "Axis");
  EXPECT_EQ(detail.ModelText, "M3045-V");
  EXPECT_EQ(detail.ClassText, "camera");
  EXPECT_EQ(detail.Score, 83);
}

TEST(FrontEndAccess, AbsentAttributesAreEmptyAndNotAddedToTheDevice) {
  TNetworkDevice device(TIPAddress("198.18.1.21"), false);
  device.AddClassification(TClassification(12, {{"vendor", "Ubiquiti"}}));
  const TDeviceDetail detail = GetDeviceDetail(device);
  EXPECT_EQ(detail.VendorText, "Ubiquiti");
  EXPECT_EQ(detail.ModelText, "");
  EXPECT_EQ(detail.ClassText, "");
  EXPECT_EQ(detail.Score, 12);
  // Reading for the window leaves the stored answer as the service sent it.
  EXPECT_EQ(device.GetClassification(0).Attributes.size(), 1u);
}

// The window's "new" mark: a device first seen by this run is new; one
// restored from the device store is not, and keeps the name it had.
TEST(FrontEndAccess, NewMarkAndNameOfFreshAndRestoredDevices) {
  TNetworkDevice fresh(TIPAddress("198.18.1.22"), false);
  fresh.MarkFirstSeen(1'800'000'000);
  fresh.AddStringEvidence("dns_name", "camera-1");
  const TDeviceDetail freshDetail = GetDeviceDetail(fresh);
  EXPECT_TRUE(freshDetail.IsNew);
  EXPECT_EQ(freshDetail.FirstSeen, 1'800'000'000);
  EXPECT_EQ(freshDetail.NameText, "camera-1");

  TNetworkDevice restored(TIPAddress("198.18.1.23"), false);
  restored.SetRestored();
  TDeviceHistory history;
  history.Note(TDeviceHistory::TKind::Name, "nas", 1'700'000'000);
  restored.SetHistory(history);
  const TDeviceDetail restoredDetail = GetDeviceDetail(restored);
  EXPECT_FALSE(restoredDetail.IsNew);
  EXPECT_EQ(restoredDetail.NameText, "nas");
}

TEST(FrontEndAccess, WithoutARunningEngineTheTableIsEmpty) {
  EXPECT_EQ(GetDeviceCount(), 0u);
  EXPECT_EQ(GetDevice(0), nullptr);
  const TScanStatusCounts counts = GetScanStatus();
  EXPECT_EQ(counts.AddressesScanned, 0u);
  EXPECT_EQ(counts.DevicesFound, 0u);
  EXPECT_EQ(counts.ThreadsActive, 0u);
  EXPECT_EQ(counts.PendingProbes, 0u);
}
