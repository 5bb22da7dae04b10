// Threads, conditions and queues: ordering, ownership, stop and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/Locker.h"
#include "base/MessageQueue.h"
#include "base/Thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using TNumberQueue = TMessageQueue<int>;

int TakeNumber(TNumberQueue &queue) {
  std::optional<int> number = queue.Get();
  EXPECT_TRUE(number.has_value());
  return number.value_or(-1);
}

// Serves a queue with the engine's consumer protocol and counts what it took.
class TCountingConsumer : public TThread {
 public:
  explicit TCountingConsumer(TNumberQueue &queue) : Queue(queue) {}
  std::atomic<int> Taken{0};
  std::atomic<bool> LeftLoop{false};

 protected:
  void Run() override {
    while (!IsTerminated()) {
      if (Queue.WaitAndGet(*this))
        ++Taken;
    }
    LeftLoop = true;
  }

 private:
  TNumberQueue &Queue;
};

struct TCountedRecord {
  static inline std::atomic<int> Alive{0};
  int Number;
  explicit TCountedRecord(int number) : Number(number) { ++Alive; }
  ~TCountedRecord() { --Alive; }
};

}  // namespace

TEST(MessageQueue, PutIsFirstInFirstOutAndUrgentComesFirst) {
  TNumberQueue queue;
  queue.Put(1);
  queue.Put(2);
  queue.PutUrgent(3);
  EXPECT_EQ(TakeNumber(queue), 3);
  EXPECT_EQ(TakeNumber(queue), 1);
  EXPECT_EQ(TakeNumber(queue), 2);
  EXPECT_FALSE(queue.Get().has_value());
  EXPECT_TRUE(queue.IsEmpty());
}

TEST(MessageQueue, UrgentMessagesAreLastInFirstOutAmongThemselves) {
  TNumberQueue queue;
  queue.PutUrgent(1);
  queue.PutUrgent(2);
  EXPECT_EQ(TakeNumber(queue), 2);
  EXPECT_EQ(TakeNumber(queue), 1);
}

TEST(MessageQueue, WalkPositionsCountFromTheMostRecentPut) {
  TNumberQueue queue;
  for (int n = 1; n <= 3; ++n)
    queue.Put(n);
  {
    TNumberQueue::TWalk walk(queue);
    ASSERT_EQ(walk.Size(), 3u);
    EXPECT_EQ(walk.At(0), 3);
    EXPECT_EQ(walk.At(2), 1);
    EXPECT_EQ(walk.Take(1), 2);
  }
  EXPECT_EQ(TakeNumber(queue), 1);
  EXPECT_EQ(TakeNumber(queue), 3);
}

TEST(MessageQueue, GetOnEmptyQueueReturnsAtOnce) {
  TNumberQueue queue;
  auto start = Clock::now();
  EXPECT_FALSE(queue.Get().has_value());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
}

// The owned condition is replaced and freed by the first SetCondition; a
// second one must leave the first shared condition alive (ASan reports a
// double free or a use after free otherwise).
TEST(MessageQueue, SetConditionReleasesOnlyTheOwnedCondition) {
  TCondition first, second;
  {
    TNumberQueue queue;
    queue.SetCondition(&first);
    EXPECT_EQ(queue.GetCondition(), &first);
    queue.SetCondition(&second);
    EXPECT_EQ(queue.GetCondition(), &second);
    queue.Put(7);
    EXPECT_EQ(TakeNumber(queue), 7);
  }
  first.Lock();  // still a live mutex
  first.Unlock();
  second.Lock();
  second.Unlock();
}

// Messages are owned by value: what is still queued goes with the queue, and
// a message taken out belongs to the taker alone.
TEST(MessageQueue, OwnsWhatItHoldsAndHandsItOver) {
  {
    TMessageQueue<std::unique_ptr<TCountedRecord>> queue;
    for (int n = 1; n <= 3; ++n)
      queue.Put(std::make_unique<TCountedRecord>(n));
    EXPECT_EQ(queue.Size(), 3u);
    std::optional<std::unique_ptr<TCountedRecord>> first = queue.Get();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->Number, 1);
    first.reset();
    EXPECT_EQ(TCountedRecord::Alive.load(), 2);
  }
  EXPECT_EQ(TCountedRecord::Alive.load(), 0);  // the destructor freed the rest
}

// The sniffer hands a burst over with PutAll: the messages must join behind
// those already queued, in their order, and wake a waiting consumer; the
// analysis takes a batch with GetUpTo.
TEST(MessageQueue, PutAllAppendsInOrderAndWakesTheWaiter) {
  TNumberQueue queue;
  queue.Put(1);
  queue.PutAll(std::vector<int>{});  // nothing: no change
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
  queue.PutAll(std::vector<int>{2, 3, 4});
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  std::vector<int> batch;
  EXPECT_EQ(queue.GetUpTo(3, batch), 3u);
  EXPECT_EQ(batch, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(TakeNumber(queue), 4);
  EXPECT_EQ(queue.GetUpTo(3, batch), 0u);
}

TEST(MessageQueue, SharedConditionWakesOneWaiterForTwoQueues) {
  TCondition shared;
  TNumberQueue packets;
  TMessageQueue<std::string> results;
  packets.SetCondition(&shared);
  results.SetCondition(&shared);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    TLocker guard(shared);
    while (packets.IsEmpty() && results.IsEmpty())
      shared.TimedWait(5);
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = Clock::now();
  results.Put("result");
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

// Bug guarded: a consumer that checks "empty" and then waits can miss a
// wake-up; with several producers and consumers nothing may be lost.
TEST(MessageQueue, ProducersAndConsumersLoseNothing) {
  TNumberQueue queue;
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
        queue.Put(i);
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
  TNumberQueue queue;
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
  TNumberQueue queue;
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
  TNumberQueue queue;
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
  queue.Put(1);  // a producer is not blocked
  EXPECT_EQ(TakeNumber(queue), 1);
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
