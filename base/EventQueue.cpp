/*
 * Put pushes at the front, PutUrgent at the back, and Get pops the back, so plain events leave in
 * arrival order and an urgent one leaves next. Producers take the condition mutex before the queue
 * lock, as WaitAndGet does, so the consumer's empty check and its wait cannot miss an insert.
 */
#include "base/EventQueue.h"

#include "base/Locker.h"
#include "base/Log.h"

TEventQueue::TEventQueue() : Condition(new TCondition) {}

TEventQueue::~TEventQueue() {
  if (!Shared)
    delete Condition;
}

void TEventQueue::Insert(TEvent *event, TEnd end) {
  if (const char *name = TEvent::TypeName(event->GetType()))
    KV_LOG(DEBUG_EVENT_QUEUE, "%s\n", name);
  else
    KV_LOG(DEBUG_EVENT_QUEUE, "Unhandled event type!\n");
  {
    // Condition mutex before queue lock: a consumer that found the queue empty
    // under the condition mutex is already waiting when we broadcast.
    TLocker conditionGuard(*Condition);
    std::lock_guard<std::mutex> queueGuard(QueueLock);
    if (end == TEnd::Front)
      Events.push_front(event);
    else
      Events.push_back(event);
  }
  // Broadcast comes after both locks are released, so woken consumers do not block at once on the
  // condition mutex.
  Condition->Broadcast();
}

void TEventQueue::Put(TEvent *event) { Insert(event, TEnd::Front); }
void TEventQueue::PutUrgent(TEvent *event) { Insert(event, TEnd::Back); }

TEvent *TEventQueue::Get() {
  std::lock_guard<std::mutex> guard(QueueLock);
  if (Events.empty())
    return nullptr;
  TEvent *event = Events.back();
  Events.pop_back();
  return event;
}

TEvent *TEventQueue::WaitAndGet(const TThread &consumer, unsigned waitSeconds) {
  TLocker guard(*Condition);
  // One timed wait only: a time-out, a spurious wake-up or a terminated consumer all fall through
  // to Get, which may return null.
  if (IsEmpty() && !consumer.IsTerminated())
    Condition->TimedWait(waitSeconds);
  return Get();
}

bool TEventQueue::IsEmpty() {
  std::lock_guard<std::mutex> guard(QueueLock);
  return Events.empty();
}

void TEventQueue::SetCondition(TCondition *condition) {
  if (!Shared)
    delete Condition;
  Condition = condition;
  Shared = true;
}
