// One writer fills the device table and changes addresses while readers look
// devices up, walk the table and print their texts, as the analysis manager
// does against the console, the window and the report writer.
//
// Reproduces: lookups answering from an address index that lags behind a
// device's address (a device found under an address it has already left, or
// not found under the one it now holds), readers seeing a half-appended
// table, data races on the evidence and classification stores, and the
// deadlock between a device reporting its new address to the table (device
// lock, then table lock) and a reader of the table touching devices (table
// lock, then device lock). Run under TSan for the races.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/DeviceManager.h"
#include "tests/common/LogCapture.h"

namespace {

constexpr uint32_t DeviceCount = 1000;
constexpr int ReaderCount = 3;
constexpr int MaxReaderRounds = 200000;                // each reader stops by itself
constexpr auto MaxRunTime = std::chrono::seconds(60);  // even if the writer stalls

// First address of device i (198.18.0.0/16), and where the writer moves it (198.19.0.0/16).
TIPAddress FirstIP(uint32_t i) { return TIPAddress(0xC6120000u + i); }
TIPAddress MovedIP(uint32_t i) { return TIPAddress(0xC6130000u + i); }
TMacAddress MacOf(uint8_t prefix, uint32_t i) {
  const uint8_t bytes[6] = {0x02, prefix, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
  return TMacAddress(bytes);
}
TMacAddress FirstMac(uint32_t i) { return MacOf(1, i); }
TMacAddress MovedMac(uint32_t i) { return MacOf(2, i); }

// First failure seen by any thread, kept to be reported on the test thread.
class TFailures {
 public:
  void Add(const std::string &text) {
    std::lock_guard<std::mutex> lock(Lock);
    if (Texts.size() < 10)
      Texts.push_back(text);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(Lock);
    return Texts;
  }

 private:
  std::mutex Lock;
  std::vector<std::string> Texts;
};

// Holds the writer back until every reader runs, so that the writing overlaps
// the reading even when thread start-up is slow (TSan); the wait is bounded.
class TStartGate {
 public:
  void Arrive() {
    std::lock_guard<std::mutex> lock(Lock);
    ++Arrived;
    AllArrived.notify_all();
  }
  void WaitFor(int count) {
    std::unique_lock<std::mutex> lock(Lock);
    AllArrived.wait_for(lock, std::chrono::seconds(10), [&] { return Arrived >= count; });
  }

 private:
  std::mutex Lock;
  std::condition_variable AllArrived;
  int Arrived = 0;
};

void FillDevices(TDeviceManager &table, std::vector<TNetworkDevice *> &added) {
  for (uint32_t i = 0; i < DeviceCount; ++i) {
    auto *device = new TNetworkDevice(FirstIP(i), false);
    device->SetMacAddress(FirstMac(i));
    table.AddDevice(device);
    added.push_back(device);
    device->SetScanSummary(1, static_cast<time_t>(i));
    device->AddOpenTCPPort(static_cast<int32_t>(22 + i % 5));
    device->AddStringEvidence("dns_name", "host" + std::to_string(i) + ".example");
    device->AddProbe(TProbeData{"tcp", "http_get", "GET /", "", 80, static_cast<int32_t>(i)});
    if (i % 3 == 0)
      device->AddClassification(TClassification(static_cast<int32_t>(i), {{"class", "class" + std::to_string(i % 7)}}));
  }
}

void MoveDevices(std::vector<TNetworkDevice *> &added) {
  for (uint32_t i = 0; i < DeviceCount; ++i) {
    TNetworkDevice *device = added[i];
    device->SetIPAddress(MovedIP(i));
    device->SetMacAddressLocked(MovedMac(i));
    device->UpdateProbeResponse(static_cast<int32_t>(i), "HTTP/1.0 200 OK");
    device->SetScanSummary(0, static_cast<time_t>(i));
    device->ClearClassifications();
    device->AddClassification(TClassification(1, {{"vendor", "v"}, {"model", "m"}, {"class", "moved"}}));
  }
}

// Checks one device's lookups against the only states the writer allows:
// found under its first address only while it still holds it (or has just
// left it), and never found under its moved address unless it holds it.
void CheckLookups(const TDeviceManager &table, uint32_t i, TFailures &failures) {
  if (TNetworkDevice *device = table.FindByIP(FirstIP(i))) {
    TIPAddress now = device->GetIPAddress();
    if (now != FirstIP(i) && now != MovedIP(i))
      failures.Add("FindByIP(first) gave a device at " + now.ToString());
  }
  if (TNetworkDevice *device = table.FindByIP(MovedIP(i)))
    if (device->GetIPAddress() != MovedIP(i))
      failures.Add("FindByIP(moved) gave a device at " + device->GetIPAddress().ToString());
  if (TNetworkDevice *device = table.FindByMAC(FirstMac(i))) {
    TMacAddress now = device->GetMacAddress();
    if (now != FirstMac(i) && now != MovedMac(i))
      failures.Add("FindByMAC(first) gave a device at " + now.ToString());
  }
  if (TNetworkDevice *device = table.FindByMAC(MovedMac(i)))
    if (device->GetMacAddress() != MovedMac(i))
      failures.Add("FindByMAC(moved) gave a device at " + device->GetMacAddress().ToString());
}

// Walks the table the way the window and the report writer do.
void ReadTexts(const TDeviceManager &table, size_t &lastCount, TFailures &failures) {
  size_t count = table.GetDeviceCount();
  if (count < lastCount)
    failures.Add("device count went down");
  lastCount = count;
  size_t textBytes = 0;
  for (size_t index = count > 5 ? count - 5 : 0; index < count; ++index) {
    TNetworkDevice *device = table.GetDevice(index);
    if (device == nullptr) {
      failures.Add("GetDevice below the count gave null");
      continue;
    }
    textBytes += device->GetSummary().size() + device->GetDetails().size() + device->GetEvidenceText().size() +
                 device->GetCSVRow().size() + device->GetEvidence().size() + device->GetClass().size();
  }
  if (count > 0 && textBytes == 0)
    failures.Add("devices printed no text");
  table.GetClassNames();
}

void Reader(const TDeviceManager &table, const std::atomic<bool> &writerDone, TFailures &failures, TStartGate &gate,
            int seed) {
  gate.Arrive();
  try {
    auto deadline = std::chrono::steady_clock::now() + MaxRunTime;
    size_t lastCount = 0;
    uint32_t i = static_cast<uint32_t>(seed) * 97;
    for (int round = 0; round < MaxReaderRounds && std::chrono::steady_clock::now() < deadline; ++round) {
      bool last = writerDone.load();
      i = (i * 1103515245u + 12345u) % DeviceCount;
      CheckLookups(table, i, failures);
      if (round % 16 == 0)
        ReadTexts(table, lastCount, failures);
      if (last)
        break;  // one more round after the writer finished
    }
  } catch (const std::exception &error) {
    failures.Add(std::string("reader raised: ") + error.what());
  }
}

TEST(DeviceTableConcurrency, WriterAgainstReaders) {
  TLogCapture log(DEBUG_DEVICE_MANAGER | DEBUG_NETWORK_DEVICE);
  TDeviceManager table;
  TFailures failures;
  std::atomic<bool> writerDone{false};
  std::vector<TNetworkDevice *> added;
  TStartGate gate;

  std::vector<std::thread> readers;
  for (int n = 0; n < ReaderCount; ++n)
    readers.emplace_back(Reader, std::cref(table), std::cref(writerDone), std::ref(failures), std::ref(gate), n + 1);
  std::thread writer([&] {
    gate.WaitFor(ReaderCount);
    try {
      FillDevices(table, added);
      MoveDevices(added);
    } catch (const std::exception &error) {
      failures.Add(std::string("writer raised: ") + error.what());
    }
    writerDone = true;
  });
  writer.join();
  for (std::thread &reader : readers)
    reader.join();

  for (const std::string &failure : failures.Get())
    ADD_FAILURE() << failure;
  ASSERT_EQ(table.GetDeviceCount(), DeviceCount);
  for (uint32_t i = 0; i < DeviceCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table.FindByIP(FirstIP(i)), nullptr);
    EXPECT_EQ(table.FindByIP(MovedIP(i)), added[i]);
    EXPECT_EQ(table.FindByMAC(FirstMac(i)), nullptr);
    EXPECT_EQ(table.FindByMAC(MovedMac(i)), added[i]);
    EXPECT_EQ(added[i]->GetPendingScanCount(), 0u);
  }
  EXPECT_EQ(table.GetClassNames(), std::vector<std::string>{"moved"});
  EXPECT_EQ(log.Count("Adding device "), DeviceCount);
}

}  // namespace
