// The paced queue of devices to classify, on a clock the test moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "classify/ClassificationPacer.h"
#include "devices/NetworkDevice.h"
#include "tests/common/LogCapture.h"

namespace {

class ClassificationPacer : public ::testing::Test {
 protected:
  // Twelve devices, index i at address 198.18.1.(10 + i), so indices 0 to 11 cover .10 to .21.
  void SetUp() override {
    for (int index = 0; index < 12; ++index)
      Devices.push_back(std::make_unique<TNetworkDevice>(TIPAddress("198.18.1." + std::to_string(10 + index))));
  }
  TNetworkDevice *Device(int index) { return Devices[static_cast<size_t>(index)].get(); }
  // Both ends are included: Range(5, 6) holds devices 5 and 6.
  std::vector<TNetworkDevice *> Range(int first, int last) {
    std::vector<TNetworkDevice *> range;
    for (int index = first; index <= last; ++index)
      range.push_back(Device(index));
    return range;
  }

  // The pacer reads time only through the lambda that returns this value, so time passes only when
  // a test adds to it.
  int64_t NowMs = 1000000;
  std::vector<std::unique_ptr<TNetworkDevice>> Devices;
};

TEST_F(ClassificationPacer, BurstLeavesAtTheRateOneEntryPerDeviceInOrder) {
  // At four per second a second's worth is four devices, and one more becomes due every 250 ms;
  // 600 ms later two leave, not three.
  TClassificationPacer pacer(4, 100, [this] { return NowMs; });
  for (int index = 0; index < 10; ++index)
    EXPECT_TRUE(pacer.Post(Device(index)));
  // Twelve posts succeed but only ten devices wait, so a repeated post adds no entry.
  EXPECT_TRUE(pacer.Post(Device(2))) << "asked again while waiting: kept in its place";
  EXPECT_TRUE(pacer.Post(Device(0)));
  EXPECT_EQ(pacer.GetWaiting(), 10u);

  EXPECT_EQ(pacer.TakeDue(), Range(0, 3)) << "a second's worth at once";
  EXPECT_TRUE(pacer.TakeDue().empty());
  NowMs += 250;
  EXPECT_EQ(pacer.TakeDue(), Range(4, 4));
  NowMs += 600;
  EXPECT_EQ(pacer.TakeDue(), Range(5, 6));
  NowMs += 60000;  // a long pause fills the bucket to one second's worth, no more
  EXPECT_EQ(pacer.TakeDue(), Range(7, 9));
  EXPECT_EQ(pacer.GetWaiting(), 0u);

  // Gone from the queue, a device may be queued again.
  EXPECT_TRUE(pacer.Post(Device(0)));
  EXPECT_EQ(pacer.TakeDue(), Range(0, 0));
}

TEST_F(ClassificationPacer, FullQueueLeavesNewDevicesOutAndSaysSoOncePerInterval) {
  // One device per second and room for three: Device(0) to Device(2) fill the queue, and the next
  // five posts are refused.
  TClassificationPacer pacer(1, 3, [this] { return NowMs; });
  TLogCapture log;
  for (int index = 0; index < 3; ++index)
    EXPECT_TRUE(pacer.Post(Device(index)));
  for (int index = 3; index < 8; ++index)
    EXPECT_FALSE(pacer.Post(Device(index)));
  EXPECT_TRUE(pacer.Post(Device(1))) << "a device waiting already is no new entry";
  EXPECT_EQ(pacer.GetWaiting(), 3u);
  EXPECT_EQ(pacer.GetLeftOut(), 5u);
  // Only the first refusal is reported at once, counting one device; the next four are counted
  // silently.
  EXPECT_EQ(log.Count("Classification queue is full (3 devices waiting): 1 devices left out since the last report; "
                      "they are classified later.\n"),
            1u)
      << log.Text();
  NowMs += TClassificationPacer::ReportIntervalMs;
  // After a report interval, this refusal reports five: the four silent ones plus itself.
  EXPECT_FALSE(pacer.Post(Device(8)));
  EXPECT_EQ(log.Count("Classification queue is full (3 devices waiting): 5 devices left out since the last report; "
                      "they are classified later.\n"),
            1u)
      << log.Text();
  EXPECT_EQ(log.Count("Classification queue is full"), 2u);
  // A full interval has passed at one per second, so exactly one device is due, and its leaving
  // frees a place.
  EXPECT_EQ(pacer.TakeDue(), Range(0, 0));
  EXPECT_TRUE(pacer.Post(Device(9))) << "room again";
}

}  // namespace
