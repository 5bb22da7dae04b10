// A probe's private packet queue, registered with the sniffer for as long as
// the object lives. The destructor unregisters it, also when a kill unwinds
// the probe, so the sniffer never copies frames into an abandoned queue.
#pragma once

#include "capture/PacketQueue.h"

class TSniffThread;

class TPacketQueueRegistration {
 public:
  // A null sniffer registers nothing (no capture open): the queue stays empty.
  TPacketQueueRegistration(TSniffThread *sniffer, TPacketQueue &queue);
  ~TPacketQueueRegistration() { Remove(); }
  TPacketQueueRegistration(const TPacketQueueRegistration &) = delete;
  TPacketQueueRegistration &operator=(const TPacketQueueRegistration &) = delete;

  // Unregisters now; after this the queue is the caller's alone.
  void Remove();

 private:
  TSniffThread *Sniffer;
  TPacketQueue &Queue;
};
