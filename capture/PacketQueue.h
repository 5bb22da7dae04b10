// The queue the sniffer fills with captured packets. Each frame is decoded
// once into one immutable packet that every receiver shares. The queue has
// no bound of its own: the sniffer withholds packets from a queue that is
// already full (TSniffThread::MaxQueuedPackets).
#pragma once

#include <memory>

#include "base/MessageQueue.h"
#include "packets/Packet.h"

using TSharedPacket = std::shared_ptr<const TPacket>;
using TPacketQueue = TMessageQueue<TSharedPacket>;
