// First-in, first-out queue of heap records (captured packets) with the same
// condition protocol as TEventQueue. It owns what it holds: records still
// queued when it is destroyed are deleted with it. It has no bound of its
// own; its producer decides what to withhold.
#pragma once

#include <deque>
#include <iterator>
#include <mutex>

#include "base/Condition.h"
#include "base/Locker.h"

template <class RecordType>
class TRecordQueue {
 public:
  TRecordQueue() : Condition(new TCondition) {}
  ~TRecordQueue() {
    if (!Shared)
      delete Condition;
    for (RecordType *record : Records)
      delete record;
  }
  TRecordQueue(const TRecordQueue &) = delete;
  TRecordQueue &operator=(const TRecordQueue &) = delete;

  void Put(RecordType *record) {
    {
      TLocker conditionGuard(*Condition);
      std::lock_guard<std::mutex> queueGuard(QueueLock);
      Records.push_back(record);
    }
    Condition->Broadcast();
  }

  // Appends records in order under one lock and wakes the waiters once: a
  // producer with a burst of records pays one hand-off, not one per record.
  template <class RecordRange>
  void PutAll(const RecordRange &records) {
    if (std::begin(records) == std::end(records))
      return;
    {
      TLocker conditionGuard(*Condition);
      std::lock_guard<std::mutex> queueGuard(QueueLock);
      Records.insert(Records.end(), std::begin(records), std::end(records));
    }
    Condition->Broadcast();
  }

  // The oldest record, or null when empty; never blocks.
  RecordType *Get() {
    std::lock_guard<std::mutex> guard(QueueLock);
    if (Records.empty())
      return nullptr;
    RecordType *record = Records.front();
    Records.pop_front();
    return record;
  }

  bool IsEmpty() {
    std::lock_guard<std::mutex> guard(QueueLock);
    return Records.empty();
  }

  size_t Size() {
    std::lock_guard<std::mutex> guard(QueueLock);
    return Records.size();
  }

  TCondition *GetCondition() { return Condition; }

  void SetCondition(TCondition *condition) {
    if (!Shared)
      delete Condition;
    Condition = condition;
    Shared = true;
  }

 private:
  std::deque<RecordType *> Records;
  std::mutex QueueLock;
  TCondition *Condition;
  bool Shared = false;
};
