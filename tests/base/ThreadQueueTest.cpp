// Threads, conditions and queues: ordering, ownership, stop and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "base/EventQueue.h"
#include "base/Locker.h"
#include "base/RecordQueue.h"
#include "base/Thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// An event we can tell apart by its port.
TEvent *NumberedEvent(uint16_t number) { return new TEvent(nullptr, number, 6); }

uint32_t TakeNumber(TEventQueue &queue) {
  TEvent *event = queue.Get();
  EXPECT_NE(event, nullptr);
  if (event == nullptr)
    return ~0u;
  uint32_t number = event->GetPort();
  delete event;
  return number;
}

// Serves a queue with the engine's consumer protocol and counts what it took.
class TCountingConsumer : public TThread {
 public:
  explicit TCountingConsumer(TEventQueue &queue) : Queue(queue) {}
  std::atomic<int> Taken{0};
  std::atomic<bool> LeftLoop{false};

 protected:
  void Run() override {
    while (!IsTerminated()) {
      if (TEvent *event = Queue.WaitAndGet(*this)) {
        delete event;
        ++Taken;
      }
    }
    LeftLoop = true;
  }

 private:
  TEventQueue &Queue;
};

}  // namespace

TEST(EventQueue, PutIsFirstInFirstOutAndUrgentComesFirst) {
  TEventQueue queue;
  queue.Put(NumberedEvent(1));
  queue.Put(NumberedEvent(2));
  queue.PutUrgent(NumberedEvent(3));
  EXPECT_EQ(TakeNumber(queue), 3u);
  EXPECT_EQ(TakeNumber(queue), 1u);
  EXPECT_EQ(TakeNumber(queue), 2u);
  EXPECT_EQ(queue.Get(), nullptr);
  EXPECT_TRUE(queue.IsEmpty());
}

TEST(EventQueue, UrgentEventsAreLastInFirstOutAmongThemselves) {
  TEventQueue queue;
  queue.PutUrgent(NumberedEvent(1));
  queue.PutUrgent(NumberedEvent(2));
  EXPECT_EQ(TakeNumber(queue), 2u);
  EXPECT_EQ(TakeNumber(queue), 1u);
}

TEST(EventQueue, PositionsCountFromTheMostRecentPut) {
  TEventQueue queue;
  for (uint16_t n = 1; n <= 3; ++n)
    queue.Put(NumberedEvent(n));
  queue.Lock();
  ASSERT_EQ(queue.Size(), 3u);
  EXPECT_EQ(queue.GetAt(0)->GetPort(), 3u);
  EXPECT_EQ(queue.GetAt(2)->GetPort(), 1u);
  TEvent *removed = queue.GetAt(1);
  queue.RemoveAt(1);
  queue.Unlock();
  delete removed;
  EXPECT_EQ(TakeNumber(queue), 1u);
  EXPECT_EQ(TakeNumber(queue), 3u);
}

TEST(EventQueue, GetOnEmptyQueueReturnsAtOnce) {
  TEventQueue queue;
  auto start = Clock::now();
  EXPECT_EQ(queue.Get(), nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
}

// The owned condition is replaced and freed by the first SetCondition; a
// second one must leave the first shared condition alive (ASan reports a
// double free or a use after free otherwise).
TEST(EventQueue, SetConditionReleasesOnlyTheOwnedCondition) {
  TCondition first, second;
  {
    TEventQueue queue;
    queue.SetCondition(&first);
    EXPECT_EQ(queue.GetCondition(), &first);
    queue.SetCondition(&second);
    EXPECT_EQ(queue.GetCondition(), &second);
    queue.Put(NumberedEvent(7));
    EXPECT_EQ(TakeNumber(queue), 7u);
  }
  first.Lock();  // still a live mutex
  first.Unlock();
  second.Lock();
  second.Unlock();
}

TEST(EventQueue, DestructorLeavesQueuedEventsToTheirOwner) {
  TEvent *event = NumberedEvent(1);
  {
    TEventQueue queue;
    queue.Put(event);
  }
  EXPECT_EQ(event->GetPort(), 1u);  // not freed by the queue
  delete event;
}

TEST(EventQueue, DescriptionsNameEveryKind) {
  struct TCase {
    TEvent event;
    const char *description;
  };
  int dummy = 0;
  auto *device = reinterpret_cast<TNetworkDevice *>(&dummy);
  TCase cases[] = {
      {TEvent(device), "New device"},
      {TEvent(device, 80, 6), "Open port"},
      {TEvent(static_cast<TScanResult *>(nullptr)), "Scan result"},
      {TEvent(static_cast<TServerCmd *>(nullptr)), "Server command"},
      {TEvent(static_cast<TScanRequest *>(nullptr)), "Scan request: "},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(c.event.GetDescription(), c.description);
  EXPECT_EQ(TEvent::TypeName(EVT_SERVER_CMD), nullptr);
  EXPECT_STREQ(TEvent::TypeName(EVT_OPEN_PORT), "EVT_OPEN_PORT");
}

// Bug guarded: a consumer that checks "empty" and then waits can miss a
// wake-up; with several producers and consumers nothing may be lost.
TEST(EventQueue, ProducersAndConsumersLoseNothing) {
  TEventQueue queue;
  const int producers = 4, perProducer = 2000;
  std::vector<std::unique_ptr<TCountingConsumer>> consumers;
  for (int i = 0; i < 3; ++i) {
    consumers.push_back(std::make_unique<TCountingConsumer>(queue));
    ASSERT_EQ(consumers.back()->Start(), 0);
  }
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&queue] {
      for (int i = 0; i < perProducer; ++i)
        queue.Put(NumberedEvent(static_cast<uint16_t>(i)));
    });
  for (auto &thread : threads)
    thread.join();
  auto deadline = Clock::now() + std::chrono::seconds(20);
  auto taken = [&] {
    int sum = 0;
    for (auto &consumer : consumers)
      sum += consumer->Taken.load();
    return sum;
  };
  while (taken() < producers * perProducer && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(taken(), producers * perProducer);
  for (auto &consumer : consumers) {
    consumer->Terminate();
    EXPECT_EQ(consumer->Join(), 0);
  }
}

TEST(Thread, ConsumerInFiveSecondWaitLeavesWithinFiveSecondsOfTerminate) {
  TEventQueue queue;
  TCountingConsumer consumer(queue);
  ASSERT_EQ(consumer.Start(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it block in its wait
  auto start = Clock::now();
  consumer.Terminate();
  EXPECT_EQ(consumer.Join(), 0);
  EXPECT_LE(Clock::now() - start, std::chrono::seconds(5) + std::chrono::milliseconds(500));
  EXPECT_TRUE(consumer.LeftLoop);
  EXPECT_FALSE(consumer.IsStarted());
}

TEST(Thread, JoinWithoutStopRequestReturnsAtOnce) {
  TEventQueue queue;
  TCountingConsumer consumer(queue);
  ASSERT_EQ(consumer.Start(), 0);
  EXPECT_EQ(consumer.Join(), -1);
  consumer.Terminate();
  EXPECT_EQ(consumer.Join(), 0);
}

// Bug guarded: a thread cancelled inside its condition wait comes back from
// the wait owning the mutex; unless the lock is released on unwinding, every
// later producer deadlocks on it.
TEST(Thread, CancelledWaiterEndsAndReleasesTheConditionLock) {
  TEventQueue queue;
  TCountingConsumer consumer(queue);
  ASSERT_EQ(consumer.Start(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto start = Clock::now();
  consumer.Cancel();
  EXPECT_EQ(consumer.Join(), -1);  // a cancelled thread never sets its stop flag
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_TRUE(consumer.WaitForExit(5));
  EXPECT_FALSE(consumer.LeftLoop);
  EXPECT_FALSE(consumer.IsStarted());
  ASSERT_EQ(pthread_mutex_trylock(queue.GetCondition()->GetMutex()), 0);
  pthread_mutex_unlock(queue.GetCondition()->GetMutex());
  queue.Put(NumberedEvent(1));  // a producer is not blocked
  EXPECT_EQ(TakeNumber(queue), 1u);
}

TEST(Thread, EscapingExceptionEndsTheThreadAsIfItStopped) {
  class TThrowing : public TThread {
   protected:
    void Run() override { throw std::runtime_error("boom"); }
  } thread;
  ASSERT_EQ(thread.Start(), 0);
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!thread.IsTerminated() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(thread.IsTerminated());
  EXPECT_EQ(thread.Join(), 0);
}

namespace {
struct TCountedRecord {
  static inline std::atomic<int> Alive{0};
  int Number;
  explicit TCountedRecord(int number) : Number(number) { ++Alive; }
  ~TCountedRecord() { --Alive; }
};
}  // namespace

TEST(RecordQueue, FirstInFirstOutAndOwnsLeftovers) {
  {
    TRecordQueue<TCountedRecord> queue;
    for (int n = 1; n <= 3; ++n)
      queue.Put(new TCountedRecord(n));
    EXPECT_EQ(queue.Size(), 3u);
    TCountedRecord *first = queue.Get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Number, 1);
    delete first;
    EXPECT_EQ(TCountedRecord::Alive.load(), 2);
  }
  EXPECT_EQ(TCountedRecord::Alive.load(), 0);  // the destructor freed the rest
}

// The sniffer hands a burst over with PutAll: the records must join behind
// those already queued, in their order, and wake a waiting consumer.
TEST(RecordQueue, PutAllAppendsInOrderAndWakesTheWaiter) {
  TRecordQueue<TCountedRecord> queue;
  queue.Put(new TCountedRecord(1));
  queue.PutAll(std::vector<TCountedRecord *>{});  // nothing: no change
  EXPECT_EQ(queue.Size(), 1u);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    TLocker guard(*queue.GetCondition());
    while (queue.Size() < 4)
      queue.GetCondition()->TimedWait(5);
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = Clock::now();
  queue.PutAll(std::vector<TCountedRecord *>{new TCountedRecord(2), new TCountedRecord(3), new TCountedRecord(4)});
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  for (int expected = 1; expected <= 4; ++expected) {
    std::unique_ptr<TCountedRecord> record(queue.Get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Number, expected);
  }
  EXPECT_EQ(queue.Get(), nullptr);
}

TEST(RecordQueue, SharedConditionWakesOneWaiterForTwoQueues) {
  TCondition shared;
  TRecordQueue<TCountedRecord> packets;
  TEventQueue events;
  packets.SetCondition(&shared);
  events.SetCondition(&shared);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    TLocker guard(shared);
    while (packets.IsEmpty() && events.IsEmpty())
      shared.TimedWait(5);
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = Clock::now();
  packets.Put(new TCountedRecord(1));
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}
