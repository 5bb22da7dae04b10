// Queue of heap events between threads. Put() is first in, first out;
// PutUrgent() jumps the queue. Get() never blocks: consumers wait on the
// queue's condition (see TQueueConsumer) and then take what is there.
#pragma once

#include <deque>
#include <mutex>

#include "base/Condition.h"
#include "base/Event.h"
#include "base/Thread.h"

class TEventQueue {
 public:
  TEventQueue();
  // Deletes the condition unless it is shared; queued events are left alone
  // (their owners drain the queue first).
  ~TEventQueue();
  TEventQueue(const TEventQueue &) = delete;
  TEventQueue &operator=(const TEventQueue &) = delete;

  void Put(TEvent *event);
  void PutUrgent(TEvent *event);
  // The next event, or null when the queue is empty.
  TEvent *Get();
  // The consumer's side: waits in 5-second steps while the queue is empty and
  // consumer is not terminated, then takes the next event (null when the wait
  // ended by stop or time-out with nothing queued).
  TEvent *WaitAndGet(const TThread &consumer, unsigned waitSeconds = 5);
  bool IsEmpty();

  TCondition *GetCondition() { return Condition; }
  // Uses condition from now on; the caller owns it and it must outlive the queue.
  void SetCondition(TCondition *condition);

  // For callers that walk the queue: hold the queue lock around Size/GetAt/RemoveAt.
  void Lock() { QueueLock.lock(); }
  void Unlock() { QueueLock.unlock(); }
  size_t Size() const { return Events.size(); }
  // Position 0 is the most recently Put event; Size()-1 is the one Get returns next.
  TEvent *GetAt(size_t position) const { return Events[position]; }
  // Removes without deleting.
  void RemoveAt(size_t position) { Events.erase(Events.begin() + static_cast<long>(position)); }

 private:
  enum class TEnd { Front, Back };
  void Insert(TEvent *event, TEnd end);

  std::deque<TEvent *> Events;  // the back is taken next
  std::mutex QueueLock;
  TCondition *Condition;
  bool Shared = false;
};
