#include "capture/SniffThread.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "base/Locker.h"
#include "base/Log.h"
#include "base/TollardUtils.h"
#include "packets/FrameDecoders.h"

namespace {

const char *const OpenFailedMessage =
    "Unable to open the specified interface for sniffing. Do you have Administrator privileges?";

// Not in immediate mode, so the kernel packs frames into its ring's blocks
// (see CaptureBufferBytes); the short read time-out bounds how late a frame
// arrives, which keeps the probes' listening windows working. Non-blocking:
// on a quiet interface a blocking read ignores the time-out for seconds, so
// the loop waits with its own poll() instead.
pcap_t *OpenLiveCapture(const std::string &deviceName, bool promiscuous, char *errorBuffer) {
  pcap_t *handle = pcap_create(deviceName.c_str(), errorBuffer);
  if (handle == nullptr)
    throw std::runtime_error(OpenFailedMessage);
  if (pcap_set_snaplen(handle, TSniffThread::SnapshotLength) != 0 ||
      pcap_set_promisc(handle, promiscuous ? 1 : 0) != 0 ||
      pcap_set_timeout(handle, TSniffThread::ReadTimeoutMs) != 0 ||
      pcap_set_buffer_size(handle, TSniffThread::CaptureBufferBytes) != 0 || pcap_activate(handle) < 0 ||
      pcap_setnonblock(handle, 1, errorBuffer) != 0) {
    pcap_close(handle);
    throw std::runtime_error(OpenFailedMessage);
  }
  return handle;
}

std::string AddressText(const TIPAddress &address) { return address.IsSet() ? address.ToString() : "undef"; }

}  // namespace

TSniffThread::TSniffThread(const std::string &deviceName, bool promiscuous)
    : TThread("SniffThread"), DeviceName(deviceName) {
  CaptureHandle = OpenLiveCapture(deviceName, promiscuous, ErrorBuffer);
  OpenTraceFile();
}

TSniffThread::TSniffThread(pcap_t *openedHandle, const std::string &deviceName)
    : TThread("SniffThread"), CaptureHandle(openedHandle), DeviceName(deviceName), Offline(true) {
  if (CaptureHandle == nullptr)
    throw std::runtime_error(OpenFailedMessage);
  OpenTraceFile();
}

TSniffThread::~TSniffThread() {
  // Stop the loop before this object's members go away.
  if (IsStarted()) {
    Terminate();
    Join();
  }
  CloseCapture();
}

void TSniffThread::OpenTraceFile() {
  if (!IsDebugEnabled(DEBUG_SNIFF_DUMP))
    return;
  remove(TraceFileName);
  TraceDumper = pcap_dump_open(CaptureHandle, TraceFileName);
  if (TraceDumper == nullptr)
    ConsoleError("Failed to open packet trace file for writing: %s\n", pcap_geterr(CaptureHandle));
}

void TSniffThread::AddPacketQueue(TPacketQueue *queue) {
  TLocker guard(ReceiversLock);
  Receivers.push_back(queue);
}

void TSniffThread::RemovePacketQueue(TPacketQueue *queue) {
  TLocker guard(ReceiversLock);
  Receivers.erase(std::remove(Receivers.begin(), Receivers.end(), queue), Receivers.end());
  DiscardPending(queue);
}

TSniffThread::TPendingDelivery &TSniffThread::PendingFor(TPacketQueue *queue) {
  for (TPendingDelivery &entry : Pending)
    if (entry.Queue == queue)
      return entry;
  Pending.push_back(TPendingDelivery{queue, 0, {}});
  return Pending.back();
}

// Packets not yet handed over to a queue that is going away are never
// handed over: its owner no longer waits for them, and its address may be
// reused by the next queue registered.
void TSniffThread::DiscardPending(TPacketQueue *queue) {
  for (auto entry = Pending.begin(); entry != Pending.end(); ++entry) {
    if (entry->Queue != queue)
      continue;
    Pending.erase(entry);
    return;
  }
}

size_t TSniffThread::GetPacketQueueCount() {
  TLocker guard(ReceiversLock);
  return Receivers.size();
}

bool TSniffThread::SendFrame(const uint8_t *frame, size_t length) {
  TLocker guard(HandleLock);
  if (CaptureHandle == nullptr || Offline)
    return false;
  return pcap_inject(CaptureHandle, frame, length) == static_cast<int>(length);
}

void TSniffThread::ReadStatistics(struct pcap_stat &statistics, const char *failureMessage) {
  TLocker guard(HandleLock);
  if (CaptureHandle == nullptr || pcap_stats(CaptureHandle, &statistics) != 0)
    throw std::runtime_error(failureMessage);
}

unsigned long TSniffThread::GetPacketsReceived() {
  struct pcap_stat statistics {};
  ReadStatistics(statistics, "Error getting number of packets that have been received.");
  return statistics.ps_recv;
}

unsigned long TSniffThread::GetPacketsDropped() {
  struct pcap_stat statistics {};
  ReadStatistics(statistics, "Error getting number of packets that have been dropped.");
  return statistics.ps_drop;
}

// Waits at most one poll interval for frames, so a stop request is noticed
// within that time however quiet the interface is.
bool TSniffThread::WaitForFrames() {
  if (Offline)
    return true;
  struct pollfd descriptor {};
  descriptor.fd = pcap_get_selectable_fd(CaptureHandle);
  descriptor.events = POLLIN;
  if (descriptor.fd < 0) {
    SleepMs(PollIntervalMs);
    return true;
  }
  return poll(&descriptor, 1, PollIntervalMs) > 0;
}

void TSniffThread::Run() {
  while (!IsTerminated()) {
    if (FileFinished.load()) {
      SleepMs(PollIntervalMs);
      continue;
    }
    if (!WaitForFrames())
      continue;
    int handled =
        pcap_dispatch(CaptureHandle, DispatchCount, &TSniffThread::DispatchCallback, reinterpret_cast<u_char *>(this));
    HandOver();
    if (handled == PCAP_ERROR) {
      ConsoleError("Packet capture failed: %s\n", pcap_geterr(CaptureHandle));
      SleepMs(PollIntervalMs);  // an interface that went away must not make this loop spin
      if (Offline)
        FileFinished.store(true);  // a truncated record ends the file here
    } else if (Offline && handled == 0) {
      FileFinished.store(true);
    }
  }
}

void TSniffThread::OnStop() { CloseCapture(); }

void TSniffThread::CloseCapture() {
  if (TraceDumper != nullptr) {
    pcap_dump_close(TraceDumper);
    TraceDumper = nullptr;
  }
  TLocker guard(HandleLock);
  if (CaptureHandle != nullptr) {
    pcap_close(CaptureHandle);
    CaptureHandle = nullptr;
  }
}

void TSniffThread::DispatchCallback(u_char *self, const struct pcap_pkthdr *header, const u_char *bytes) {
  reinterpret_cast<TSniffThread *>(self)->TakeFrame(header, bytes);
}

void TSniffThread::HandleFrame(const struct pcap_pkthdr *header, const uint8_t *bytes) {
  TakeFrame(header, bytes);
  HandOver();
}

void TSniffThread::TakeFrame(const struct pcap_pkthdr *header, const uint8_t *bytes) {
  FramesHandled.fetch_add(1, std::memory_order_relaxed);
  if (TraceDumper != nullptr)
    pcap_dump(reinterpret_cast<u_char *>(TraceDumper), header, bytes);
  if (IsDebugEnabled(DEBUG_SNIFF_DUMP))
    KV_LOG(DEBUG_SNIFF_DUMP, "Received packet:\n%s\n", HexDump(bytes, header->caplen).c_str());
  DeliverToReceivers(header, bytes);
}

void TSniffThread::DeliverToReceivers(const struct pcap_pkthdr *header, const uint8_t *bytes) {
  // Decoded once, shared by every receiver: nobody changes a packet.
  TSharedPacket packet;
  try {
    packet = std::make_shared<const TPacket>(TFrameDecoders::DecodeFrame(header, bytes));
  } catch (const std::exception &error) {
    ConsoleMessage("Malformed packet encountered: %s.\n", error.what());
    return;
  }
  if (IsDebugEnabled(DEBUG_SNIFF_DUMP))
    ConsoleMessage("(CapLen: %d, Len: %d, SMAC: %s, DMAC: %s, SIP: %s, DIP: %s)\n\n", packet->GetCapLen(),
                   packet->GetLen(), packet->GetSourceMac().ToString().c_str(), packet->GetDestMac().ToString().c_str(),
                   AddressText(packet->GetSourceIP()).c_str(), AddressText(packet->GetDestIP()).c_str());
  TLocker guard(ReceiversLock);
  for (TPacketQueue *queue : Receivers) {
    TPendingDelivery &pending = PendingFor(queue);
    if (pending.Packets.empty())
      pending.QueuedBefore = queue->Size();
    if (pending.QueuedBefore + pending.Packets.size() >= MaxQueuedPackets) {
      PacketsWithheld.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    pending.Packets.push_back(packet);
  }
}

void TSniffThread::HandOver() {
  TLocker guard(ReceiversLock);
  for (TPendingDelivery &entry : Pending) {
    entry.Queue->PutAll(entry.Packets);
    entry.Packets.clear();
  }
}
