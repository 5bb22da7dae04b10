// Holds an event queue's own lock while its events are walked (Size, GetAt,
// RemoveAt); released on every way out, also when the walk raises.
#pragma once

#include "base/EventQueue.h"

class TQueueWalk {
 public:
  explicit TQueueWalk(TEventQueue &queue) : Queue(queue) { Queue.Lock(); }
  ~TQueueWalk() { Queue.Unlock(); }
  TQueueWalk(const TQueueWalk &) = delete;
  TQueueWalk &operator=(const TQueueWalk &) = delete;

 private:
  TEventQueue &Queue;
};
