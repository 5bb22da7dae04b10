// The queue the sniffer fills with captured packets; see TRecordQueue for its
// condition protocol. It has no bound of its own: the sniffer withholds
// packets from a queue that is already full (TSniffThread::MaxQueuedPackets).
#pragma once

#include "base/RecordQueue.h"
#include "packets/Packet.h"

using TPacketQueue = TRecordQueue<TPacket>;
