// Queue of typed messages between threads, owned by value: a message is
// moved in by its producer and moved out by its consumer, so nothing is
// deleted by hand and nothing is left behind (messages still queued go with
// the queue). Put() is first in, first out; PutUrgent() jumps the line.
// Get() never blocks: consumers wait on the queue's condition (WaitAndGet,
// or a condition shared by several queues of one consumer) and then take.
#pragma once

#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/Condition.h"
#include "base/Locker.h"
#include "base/Thread.h"

template <class Message>
class TMessageQueue {
 public:
  TMessageQueue() : Condition(new TCondition) {}
  // Deletes the condition unless it is shared.
  ~TMessageQueue() {
    if (!Shared)
      delete Condition;
  }
  TMessageQueue(const TMessageQueue &) = delete;
  TMessageQueue &operator=(const TMessageQueue &) = delete;

  void Put(Message message) { Insert(std::move(message), false); }
  void PutUrgent(Message message) { Insert(std::move(message), true); }

  // Appends messages in order under one lock and wakes the waiters once: a
  // producer with a burst pays one hand-off, not one per message.
  template <class MessageRange>
  void PutAll(MessageRange &&messages) {
    if (std::begin(messages) == std::end(messages))
      return;
    {
      TLocker conditionGuard(*Condition);
      std::lock_guard<std::mutex> queueGuard(QueueLock);
      for (auto &message : messages)
        Messages.push_front(std::move(message));
    }
    Condition->Broadcast();
  }

  // The next message, or nullopt when the queue is empty.
  std::optional<Message> Get() {
    std::lock_guard<std::mutex> guard(QueueLock);
    return TakeNextLocked();
  }

  // Up to count messages, oldest first, under one lock.
  size_t GetUpTo(size_t count, std::vector<Message> &out) {
    std::lock_guard<std::mutex> guard(QueueLock);
    size_t taken = 0;
    while (taken < count && !Messages.empty()) {
      out.push_back(std::move(Messages.back()));
      Messages.pop_back();
      ++taken;
    }
    return taken;
  }

  // The consumer's side: waits (up to waitSeconds) while the queue is empty
  // and consumer is not terminated, then takes the next message (nullopt
  // when the wait ended by stop or time-out with nothing queued).
  std::optional<Message> WaitAndGet(const TThread &consumer, unsigned waitSeconds = 5) {
    TLocker guard(*Condition);
    if (IsEmpty() && !consumer.IsTerminated())
      Condition->TimedWait(waitSeconds);
    return Get();
  }

  // As WaitAndGet, but takes the next message that accept admits (in the
  // order Get takes them); those it refuses keep their places. accept is
  // called under the queue's lock and may count what it admits.
  template <class Accept>
  std::optional<Message> WaitAndTake(const TThread &consumer, Accept accept, unsigned waitSeconds = 5) {
    TLocker guard(*Condition);
    if (std::optional<Message> message = TakeFirst(accept))
      return message;
    if (!consumer.IsTerminated())
      Condition->TimedWait(waitSeconds);
    return TakeFirst(accept);
  }

  bool IsEmpty() const {
    std::lock_guard<std::mutex> guard(QueueLock);
    return Messages.empty();
  }
  size_t Size() const {
    std::lock_guard<std::mutex> guard(QueueLock);
    return Messages.size();
  }

  TCondition *GetCondition() { return Condition; }
  // Uses condition from now on; the caller owns it and it must outlive the queue.
  void SetCondition(TCondition *condition) {
    if (!Shared)
      delete Condition;
    Condition = condition;
    Shared = true;
  }

  // Holds the queue's lock while its messages are looked at or taken out;
  // released on every way out. Position 0 is the newest message, Size()-1
  // the one Get takes next.
  class TWalk {
   public:
    explicit TWalk(TMessageQueue &queue) : Queue(queue), Guard(queue.QueueLock) {}
    TWalk(const TWalk &) = delete;
    TWalk &operator=(const TWalk &) = delete;
    size_t Size() const { return Queue.Messages.size(); }
    const Message &At(size_t position) const { return Queue.Messages[position]; }
    Message Take(size_t position) {
      Message message = std::move(Queue.Messages[position]);
      Queue.Messages.erase(Queue.Messages.begin() + static_cast<long>(position));
      return message;
    }

   private:
    TMessageQueue &Queue;
    std::lock_guard<std::mutex> Guard;
  };

 private:
  void Insert(Message message, bool urgent) {
    {
      // Condition mutex before queue lock: a consumer that found the queue
      // empty under the condition mutex is already waiting when we broadcast.
      TLocker conditionGuard(*Condition);
      std::lock_guard<std::mutex> queueGuard(QueueLock);
      if (urgent)
        Messages.push_back(std::move(message));
      else
        Messages.push_front(std::move(message));
    }
    Condition->Broadcast();
  }

  template <class Accept>
  std::optional<Message> TakeFirst(Accept &accept) {
    std::lock_guard<std::mutex> guard(QueueLock);
    for (size_t position = Messages.size(); position-- > 0;) {
      if (!accept(static_cast<const Message &>(Messages[position])))
        continue;
      std::optional<Message> message(std::move(Messages[position]));
      Messages.erase(Messages.begin() + static_cast<long>(position));
      return message;
    }
    return std::nullopt;
  }

  std::optional<Message> TakeNextLocked() {
    if (Messages.empty())
      return std::nullopt;
    std::optional<Message> message(std::move(Messages.back()));
    Messages.pop_back();
    return message;
  }

  std::deque<Message> Messages;  // the back is taken next
  mutable std::mutex QueueLock;
  TCondition *Condition;
  bool Shared = false;
};
