// The sniffer's frame handler and its receivers, fed through a capture handle
// that needs no interface (pcap_open_dead) or from a capture file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "capture/SniffThread.h"
#include "tests/packets/PacketFactory.h"
#include "tests/packets/fixtures/Frames.h"
#include "tests/common/LogCapture.h"

namespace {

// pcap_open_dead gives an Ethernet handle with no interface behind it, so frames reach the sniffer
// only through Feed, and the handle has no driver statistics (see
// StatisticsOfAHandleWithoutDriverRaise).
std::unique_ptr<TSniffThread> DeadSniffer() {
  return std::make_unique<TSniffThread>(pcap_open_dead(DLT_EN10MB, TSniffThread::SnapshotLength), "dead");
}

// Captured and original length are both the frame size, as for an untruncated frame; HandleFrame
// is then called directly, as the capture loop would call it.
void Feed(TSniffThread &sniffer, const std::vector<uint8_t> &frame) {
  struct pcap_pkthdr header = CaptureHeader(frame.size(), frame.size());
  sniffer.HandleFrame(&header, frame.data());
}

// Runs a test in a private working directory, where "trace.pcap" is written.
class WorkingDirectory {
 public:
  // The previous directory is saved before the switch so the destructor can go back; mkdtemp
  // rewrites the XXXXXX of its argument in place, which is why the pattern is a writable char
  // array.
  WorkingDirectory() : Previous(std::filesystem::current_path()) {
    char pattern[] = "/tmp/kvsniff.XXXXXX";
    Path = mkdtemp(pattern);
    std::filesystem::current_path(Path);
  }
  // The old directory is restored before the removal, so the process is never left inside a
  // deleted directory.
  ~WorkingDirectory() {
    std::filesystem::current_path(Previous);
    std::filesystem::remove_all(Path);
  }

 private:
  std::filesystem::path Previous;
  std::filesystem::path Path;
};

// With no queue registered, the handled-frames counter still counts the frame.
TEST(SniffThreadTest, WithoutReceiversFramesAreReadButNoPacketIsBuilt) {
  auto sniffer = DeadSniffer();
  Feed(*sniffer, frames::TcpSynAck);
  EXPECT_EQ(sniffer->GetFramesHandled(), 1u);
}

// A frame is decoded once: every receiver shares the one packet, and each
// keeps it for as long as it needs it.
TEST(SniffThreadTest, EveryReceiverSharesTheOnePacketOfAFrame) {
  // Two frames are fed so that, after the first packet is taken, the second one shows the queue
  // hands packets out in the order they were fed.
  auto sniffer = DeadSniffer();
  TPacketQueue first;
  TPacketQueue second;
  sniffer->AddPacketQueue(&first);
  sniffer->AddPacketQueue(&second);
  Feed(*sniffer, frames::TcpSynAck);
  Feed(*sniffer, frames::ArpRequest);

  TSharedPacket a = first.Get().value_or(nullptr);
  TSharedPacket b = second.Get().value_or(nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a.get(), b.get()) << "decoded once, not once per receiver";
  a.reset();  // the other receiver's hold stays intact
  EXPECT_EQ(b->GetSourcePort(), 80);
  TSharedPacket next = first.Get().value_or(nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->GetEtherType(), 0x0806);
}

TEST(SniffThreadTest, RemovedQueueGetsNothingMoreAndKeepsWhatItHas) {
  auto sniffer = DeadSniffer();
  TPacketQueue queue;
  TPacketQueue other;
  sniffer->AddPacketQueue(&queue);
  sniffer->AddPacketQueue(&other);
  // One RemovePacketQueue drops both registrations, since the queue's size stays at 2 after the
  // next frame, while other gets both frames.
  sniffer->AddPacketQueue(&queue);  // registered twice: both go
  Feed(*sniffer, frames::TcpSynAck);
  EXPECT_EQ(queue.Size(), 2u);
  sniffer->RemovePacketQueue(&queue);
  Feed(*sniffer, frames::TcpSynAck);
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(other.Size(), 2u);
}

TEST(SniffThreadTest, FullQueueIsSkippedAndTheFrameCountedAsDropped) {
  auto sniffer = DeadSniffer();
  TPacketQueue full;
  TPacketQueue open;
  sniffer->AddPacketQueue(&full);
  sniffer->AddPacketQueue(&open);
  const TSharedPacket filler(MakePacket(frames::ArpRequest).release());
  // The loop stops one short of the bound, and every entry is the same shared filler packet, so no
  // frames need decoding.
  for (size_t count = 0; count + 1 < TSniffThread::MaxQueuedPackets; ++count)
    full.Put(filler);

  Feed(*sniffer, frames::TcpSynAck);  // at 19999 the queue still takes one
  EXPECT_EQ(full.Size(), TSniffThread::MaxQueuedPackets);
  EXPECT_EQ(sniffer->GetPacketsWithheld(), 0u);
  Feed(*sniffer, frames::TcpSynAck);  // at 20000 it does not
  EXPECT_EQ(full.Size(), TSniffThread::MaxQueuedPackets);
  EXPECT_EQ(sniffer->GetPacketsWithheld(), 1u);
  EXPECT_EQ(open.Size(), 2u);  // other receivers are not affected
}

// A frame is decoded once for every receiver, so it is reported once too.
TEST(SniffThreadTest, ShortFrameIsReportedOnceAndReachesNobody) {
  auto sniffer = DeadSniffer();
  TPacketQueue first;
  TPacketQueue second;
  sniffer->AddPacketQueue(&first);
  sniffer->AddPacketQueue(&second);
  TLogCapture log;
  // Thirteen bytes is one short of the 14-byte Ethernet header (two 6-byte addresses and a 2-byte
  // type), so the frame cannot be decoded.
  Feed(*sniffer, Prefix(frames::ArpRequest, 13));
  EXPECT_EQ(log.Count("Malformed packet encountered: packet is too short to contain an ethernet frame.\n"), 1u);
  EXPECT_TRUE(first.IsEmpty());
  EXPECT_TRUE(second.IsEmpty());
}

TEST(SniffThreadTest, DumpBitPrintsAddressesAndUndefForNonIPv4) {
  // The dump bit also writes the trace file into the working directory, so the test runs in a
  // private one.
  WorkingDirectory directory;
  TLogCapture log(DEBUG_SNIFF_DUMP);
  auto sniffer = DeadSniffer();
  TPacketQueue queue;
  sniffer->AddPacketQueue(&queue);
  Feed(*sniffer, frames::TcpSynAck);
  Feed(*sniffer, frames::ArpRequest);
  EXPECT_EQ(log.Count("(CapLen: 54, Len: 54, SMAC: 02:6B:76:01:01:14, DMAC: 02:6B:76:01:01:0A, SIP: 198.18.1.20, "
                      "DIP: 198.18.1.10)\n\n"),
            1u)
      << log.Text();
  // The ARP frame has no IPv4 header, so both IP fields read undef, and each of the two frames
  // gets its own hex dump.
  EXPECT_EQ(log.Count("SMAC: 02:6B:76:01:01:14, DMAC: FF:FF:FF:FF:FF:FF, SIP: undef, DIP: undef)"), 1u);
  EXPECT_EQ(log.Count("Received packet:\n0000: "), 2u);
}

TEST(SniffThreadTest, DumpBitWritesEveryFrameToTheTraceFile) {
  WorkingDirectory directory;
  {
    TLogCapture log(DEBUG_SNIFF_DUMP);
    auto sniffer = DeadSniffer();
    Feed(*sniffer, frames::TcpSynAck);  // no receiver: traced all the same
    Feed(*sniffer, frames::CdpSwitch);
  }
  char error[PCAP_ERRBUF_SIZE];
  pcap_t *trace = pcap_open_offline(TSniffThread::TraceFileName, error);
  ASSERT_NE(trace, nullptr) << error;
  struct pcap_pkthdr *header;
  const u_char *bytes;
  ASSERT_EQ(pcap_next_ex(trace, &header, &bytes), 1);
  EXPECT_EQ(header->caplen, frames::TcpSynAck.size());
  ASSERT_EQ(pcap_next_ex(trace, &header, &bytes), 1);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + header->caplen), frames::CdpSwitch);
  // At the end of a capture file pcap_next_ex returns PCAP_ERROR_BREAK, so exactly two frames were
  // written.
  EXPECT_EQ(pcap_next_ex(trace, &header, &bytes), PCAP_ERROR_BREAK);
  pcap_close(trace);
}

TEST(SniffThreadTest, WithoutDumpBitNoTraceFileIsCreatedOrDeleted) {
  WorkingDirectory directory;
  // A four-byte file made beforehand still has four bytes afterwards, which shows it was neither
  // truncated nor removed.
  FILE *earlier = fopen(TSniffThread::TraceFileName, "w");
  ASSERT_NE(earlier, nullptr);
  fputs("kept", earlier);
  fclose(earlier);
  {
    auto sniffer = DeadSniffer();
    Feed(*sniffer, frames::TcpSynAck);
  }
  EXPECT_EQ(std::filesystem::file_size(TSniffThread::TraceFileName), 4u);
}

TEST(SniffThreadTest, StatisticsOfAHandleWithoutDriverRaise) {
  auto sniffer = DeadSniffer();
  // FAIL is reached only if the getter returns; each getter raises a runtime_error with its own
  // message.
  try {
    sniffer->GetPacketsReceived();
    FAIL() << "statistics of a dead handle";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "Error getting number of packets that have been received.");
  }
  try {
    sniffer->GetPacketsDropped();
    FAIL() << "statistics of a dead handle";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "Error getting number of packets that have been dropped.");
  }
}

TEST(SniffThreadTest, UnknownInterfaceCannotBeOpened) {
  try {
    // Opening an interface that does not exist makes the constructor throw, so no sniffer object
    // comes into being.
    TSniffThread sniffer("kv-no-such-if0", true);
    FAIL() << "opened a missing interface";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(),
                 "Unable to open the specified interface for sniffing. Do you have Administrator privileges?");
  }
}

}  // namespace
