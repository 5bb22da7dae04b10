// The engine's only reader of the wire. It captures every frame the selected
// interface delivers, decodes it once and hands the one packet to every
// registered receiver queue. The open capture handle is also where the engine injects its own
// frames (SendFrame). With debug bit 0x1 every frame is also written to
// "trace.pcap" and hex-dumped into the debug log.
#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "capture/PacketQueue.h"

class TSniffThread : public TThread {
 public:
  // A receiver already holding this many packets gets no more until its
  // consumer catches up: the bound on what a stalled receiver can hold.
  static constexpr size_t MaxQueuedPackets = 20000;
  static constexpr int SnapshotLength = 65535;
  // The kernel hands captured frames over in blocks of its ring, a block as
  // soon as it is full or this much time after its first frame: the longest
  // a frame waits before the loop sees it (the kernel rounds it up to one
  // timer tick, a few milliseconds), short against the probes' listening
  // windows of a hundred milliseconds and more.
  static constexpr int ReadTimeoutMs = 1;
  // Kernel ring for captured frames. Blocks hold frames packed at their own
  // length, so 32 MiB hold hundreds of thousands of small frames: seconds of
  // a flood, while this thread waits for a core. (Immediate mode, delivering
  // frame by frame, sizes every slot for a whole snapshot of 64 KiB: the ring
  // held a thousand frames, a few milliseconds of a flood, and overflowed
  // whenever the thread was not running for that long.)
  static constexpr int CaptureBufferBytes = 32 * 1024 * 1024;
  // How long one wait for frames may last, so a stop request is seen.
  static constexpr int PollIntervalMs = 100;
  // Frames handled per dispatch call; their packets are handed to each
  // receiver together at the end of the call.
  static constexpr int DispatchCount = 200;
  static constexpr const char *TraceFileName = "trace.pcap";

  // Opens deviceName live (promiscuous or not); raises "Unable to open the
  // specified interface for sniffing. Do you have Administrator
  // privileges?" when it cannot.
  TSniffThread(const std::string &deviceName, bool promiscuous);
  // Adopts an already opened handle, e.g. pcap_open_offline for replaying a
  // capture file through the engine; the thread idles once the file is read.
  TSniffThread(pcap_t *openedHandle, const std::string &deviceName);
  ~TSniffThread() override;

  void AddPacketQueue(TPacketQueue *queue);
  // After this returns nothing more is put into queue.
  void RemovePacketQueue(TPacketQueue *queue);
  // Receivers registered now (a probe that was killed must have left none).
  size_t GetPacketQueueCount();

  // For frame injection. Prefer SendFrame, which is safe against the handle
  // being closed at shutdown.
  pcap_t *GetCaptureHandle() const { return CaptureHandle; }
  // Sends one complete Ethernet frame on the capture interface; false once
  // the capture is closed or when the library refuses the frame.
  bool SendFrame(const uint8_t *frame, size_t length);

  // The capture driver's counters; raise "Error getting number of packets
  // that have been received." / "... dropped." when they cannot be read.
  unsigned long GetPacketsReceived();
  unsigned long GetPacketsDropped();
  // Frames this thread has taken from the library (for benchmarks).
  uint64_t GetFramesHandled() const { return FramesHandled.load(); }
  // Packets withheld from full receiver queues since the thread was made.
  uint64_t GetPacketsWithheld() const { return PacketsWithheld.load(); }
  // A capture file has been read to its end (or could be read no further).
  bool IsFileFinished() const { return FileFinished.load(); }
  const std::string &GetDeviceName() const { return DeviceName; }

  // What the capture loop does with one frame, handing its packets to the
  // receivers at once; public so that tests can feed frames without an
  // interface.
  void HandleFrame(const struct pcap_pkthdr *header, const uint8_t *bytes);

 protected:
  void Run() override;
  void OnStop() override;

 private:
  static void DispatchCallback(u_char *self, const struct pcap_pkthdr *header, const u_char *bytes);
  void OpenTraceFile();
  void CloseCapture();
  bool WaitForFrames();
  // Builds the frame's packets for the receivers; they wait in Pending until
  // HandOver puts each receiver's batch on its queue with one lock and one
  // wake-up (a lock and a wake-up per frame cost more than the frame).
  void TakeFrame(const struct pcap_pkthdr *header, const uint8_t *bytes);
  void DeliverToReceivers(const struct pcap_pkthdr *header, const uint8_t *bytes);
  void HandOver();
  void ReadStatistics(struct pcap_stat &statistics, const char *failureMessage);

  pcap_t *CaptureHandle = nullptr;  // null only once closed
  pcap_dumper_t *TraceDumper = nullptr;
  char ErrorBuffer[PCAP_ERRBUF_SIZE] = {};
  std::string DeviceName;
  bool Offline = false;  // reading a capture file: no live interface to wait on
  // Packets built for a receiver and not yet on its queue; the queue's size
  // is read once per batch (only this thread adds to it, so it can only
  // have shrunk since).
  struct TPendingDelivery {
    TPacketQueue *Queue = nullptr;
    size_t QueuedBefore = 0;
    std::vector<TSharedPacket> Packets;
  };
  TPendingDelivery &PendingFor(TPacketQueue *queue);
  void DiscardPending(TPacketQueue *queue);

  std::vector<TPacketQueue *> Receivers;
  std::vector<TPendingDelivery> Pending;  // guarded by ReceiversLock, like Receivers
  std::mutex ReceiversLock;
  // Guards CaptureHandle against being closed while another thread sends on
  // it or reads its statistics; the capture loop itself runs on this thread,
  // which is the only one that closes.
  std::mutex HandleLock;
  std::atomic<uint64_t> FramesHandled{0};
  std::atomic<uint64_t> PacketsWithheld{0};
  std::atomic<bool> FileFinished{false};
};
