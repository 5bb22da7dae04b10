/*
 * Ties a queue's registration with the sniffer to this object; Remove clears Sniffer, so later
 * calls, the destructor's included, do nothing.
 */
#include "capture/PacketQueueRegistration.h"

#include "capture/SniffThread.h"

TPacketQueueRegistration::TPacketQueueRegistration(TSniffThread *sniffer, TPacketQueue &queue)
    : Sniffer(sniffer), Queue(queue) {
  if (Sniffer != nullptr)
    Sniffer->AddPacketQueue(&Queue);
}

void TPacketQueueRegistration::Remove() {
  if (Sniffer == nullptr)
    return;
  Sniffer->RemovePacketQueue(&Queue);
  Sniffer = nullptr;
}
