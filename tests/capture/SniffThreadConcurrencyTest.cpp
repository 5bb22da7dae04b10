// The capture loop on its own thread, replaying a capture file.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/Locker.h"
#include "capture/SniffThread.h"
#include "tests/common/SharedData.h"
#include "tests/packets/PacketFactory.h"
#include "tests/packets/fixtures/Frames.h"

namespace {

// A capture file holding count copies of the fixture frames, in a temporary file.
std::string WriteCaptureFile(size_t copies) {
  char path[] = "/tmp/kvreplay.XXXXXX";
  int descriptor = mkstemp(path);
  close(descriptor);
  pcap_t *dead = pcap_open_dead(DLT_EN10MB, TSniffThread::SnapshotLength);
  pcap_dumper_t *file = pcap_dump_open(dead, path);
  for (size_t copy = 0; copy < copies; ++copy) {
    for (const auto *frame : {&frames::TcpSynAck, &frames::ArpRequest, &frames::CdpSwitch}) {
      struct pcap_pkthdr header = CaptureHeader(frame->size(), frame->size());
      pcap_dump(reinterpret_cast<u_char *>(file), &header, frame->data());
    }
  }
  pcap_dump_close(file);
  pcap_close(dead);
  return path;
}

std::unique_ptr<TSniffThread> ReplaySniffer(const std::string &path) {
  char error[PCAP_ERRBUF_SIZE];
  return std::make_unique<TSniffThread>(pcap_open_offline(path.c_str(), error), path);
}

// Waits on the queue's condition until it holds count packets; bounded.
bool WaitForPackets(TPacketQueue &queue, size_t count, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  TLocker guard(*queue.GetCondition());
  while (queue.Size() < count) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    queue.GetCondition()->TimedWait(1);
  }
  return true;
}

// Every frame of the file reaches the receiver, in file order, and the
// thread stops promptly when told to although no more frames come.
TEST(SniffThreadConcurrencyTest, ReplaysAFileAndStopsWhenTold) {
  const std::string path = WriteCaptureFile(100);
  auto sniffer = ReplaySniffer(path);
  TPacketQueue queue;
  sniffer->AddPacketQueue(&queue);
  ASSERT_EQ(sniffer->Start(), 0);
  ASSERT_TRUE(WaitForPackets(queue, 300, 20));
  const auto stopAsked = std::chrono::steady_clock::now();
  sniffer->Terminate();
  EXPECT_EQ(sniffer->Join(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, std::chrono::seconds(2));
  EXPECT_EQ(sniffer->GetFramesHandled(), 300u);
  TSharedPacket first = queue.Get().value_or(nullptr);
  TSharedPacket second = queue.Get().value_or(nullptr);
  EXPECT_EQ(first->GetSourcePort(), 80);
  EXPECT_EQ(second->GetEtherType(), 0x0806);
  unlink(path.c_str());
}

// The capture loop hands a dispatch's frames over together: the queue bound
// must still hold frame by frame within such a burst (a receiver 100 short
// of the bound gets exactly 100 of the 300 frames), and the other receiver
// gets every frame.
TEST(SniffThreadConcurrencyTest, BurstHandedOverTogetherStopsAtTheQueueBound) {
  const std::string path = WriteCaptureFile(100);
  auto sniffer = ReplaySniffer(path);
  TPacketQueue nearlyFull;
  TPacketQueue empty;
  const TSharedPacket filler(MakePacket(frames::ArpRequest).release());
  for (size_t count = 0; count + 100 < TSniffThread::MaxQueuedPackets; ++count)
    nearlyFull.Put(filler);
  sniffer->AddPacketQueue(&nearlyFull);
  sniffer->AddPacketQueue(&empty);
  ASSERT_EQ(sniffer->Start(), 0);
  ASSERT_TRUE(WaitForPackets(empty, 300, 20));
  sniffer->Terminate();
  EXPECT_EQ(sniffer->Join(), 0);
  EXPECT_EQ(nearlyFull.Size(), TSniffThread::MaxQueuedPackets);
  EXPECT_EQ(sniffer->GetPacketsWithheld(), 200u);
  EXPECT_EQ(empty.Size(), 300u);
  unlink(path.c_str());
}

// Receivers come and go from other threads (as the probes do) while frames
// are handed out: after RemovePacketQueue returns, nothing more arrives.
TEST(SniffThreadConcurrencyTest, ProbesRegisterAndLeaveWhileFramesFlow) {
  const std::string path = WriteCaptureFile(3000);
  auto sniffer = ReplaySniffer(path);
  TPacketQueue steady;
  sniffer->AddPacketQueue(&steady);
  ASSERT_EQ(sniffer->Start(), 0);
  std::atomic<int> lateArrivals{0};
  std::vector<std::thread> probes;
  for (int probe = 0; probe < 4; ++probe) {
    probes.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        TPacketQueue own;
        sniffer->AddPacketQueue(&own);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        sniffer->RemovePacketQueue(&own);
        const size_t held = own.Size();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (own.Size() != held)
          lateArrivals.fetch_add(1);
      }
    });
  }
  for (std::thread &probe : probes)
    probe.join();
  ASSERT_TRUE(WaitForPackets(steady, 9000, 30));
  sniffer->Terminate();
  EXPECT_EQ(sniffer->Join(), 0);
  EXPECT_EQ(lateArrivals.load(), 0);
  unlink(path.c_str());
}

// A live capture on the loopback interface of a network namespace made for
// this test (needs root): a frame sent through the capture handle is seen,
// and on the then quiet interface a stop request is noticed within about one
// poll interval, although the library's own read would block for seconds.
TEST(SniffThreadLiveTest, InjectedFrameIsCapturedAndQuietInterfaceStopsPromptly) {
  KV_REQUIRE_INPUT(geteuid() == 0, "root, for a network namespace");
  ASSERT_EQ(unshare(CLONE_NEWNET), 0);
  ASSERT_EQ(system("ip link set lo up"), 0);
  TSniffThread sniffer("lo", true);
  TPacketQueue queue;
  sniffer.AddPacketQueue(&queue);
  ASSERT_EQ(sniffer.Start(), 0);
  ASSERT_TRUE(sniffer.SendFrame(frames::ArpRequest.data(), frames::ArpRequest.size()));
  ASSERT_TRUE(WaitForPackets(queue, 1, 10));
  TSharedPacket packet = queue.Get().value_or(nullptr);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->GetEtherType(), 0x0806);
  EXPECT_EQ(packet->GetSourceMac().ToString(), "02:6B:76:01:01:14");
  EXPECT_GE(sniffer.GetPacketsReceived(), 1u);

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto asked = std::chrono::steady_clock::now();
  sniffer.Terminate();
  EXPECT_EQ(sniffer.Join(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1000));
  EXPECT_FALSE(sniffer.SendFrame(frames::ArpRequest.data(), frames::ArpRequest.size()));  // closed with the thread
}

}  // namespace
