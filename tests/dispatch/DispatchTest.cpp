#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

using namespace dispatch;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsBlocksOneAtATimeInSubmissionOrder) {
  auto queue = createSerialQueue("test.serial");
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 1000; ++i) {
    queue->async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  queue->sync([] {});
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, KnowsWhenItIsCurrentAndSyncOnItselfDoesNotDeadlock) {
  auto queue = createSerialQueue("test.current");
  bool current = false, inner = false;
  queue->sync([&] {
    current = queue->isCurrent();
    queue->sync([&] { inner = true; });
  });
  EXPECT_TRUE(current);
  EXPECT_TRUE(inner);
  EXPECT_FALSE(queue->isCurrent());
  EXPECT_EQ(queue->label(), "test.current");
}

TEST(SerialQueue, FinishesQueuedBlocksAfterTheLastReferenceIsGone) {
  std::promise<void> ran;
  {
    auto queue = createSerialQueue("test.dropped");
    queue->async([] { std::this_thread::yield(); });
    queue->async([&] { ran.set_value(); });
  }
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(MainQueue, RunsOnTheMainThreadWhenTheLoopRuns) {
  EXPECT_TRUE(isMainThread());
  std::atomic<bool> offMain{true};
  std::thread([&] { offMain = isMainThread(); }).join();
  EXPECT_FALSE(offMain);

  std::vector<int> order;
  bool onMain = false;
  auto worker = createSerialQueue("test.poster");
  worker->sync([&] {
    mainQueue()->async([&] {
      onMain = isMainThread() && mainQueue()->isCurrent();
      order.push_back(1);
      mainQueue()->async([&] { order.push_back(3); });
    });
    mainQueue()->async([&] { order.push_back(2); });
  });
  EXPECT_TRUE(order.empty());
  MainLoop::runUntilIdle();
  EXPECT_TRUE(onMain);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(GlobalQueue, RunsBlocksConcurrently) {
  auto queue = globalQueue(QoS::UserInitiated);
  EXPECT_FALSE(queue->isSerial());
  // Four blocks that each wait for all four to have started: only finishes
  // when they run at the same time.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    queue->async([&] {
      std::unique_lock<std::mutex> lock(m);
      ++started;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return started == 4; });
      finished += started == 4;
    });
  }
  std::unique_lock<std::mutex> lock(m);
  cv.wait_for(lock, 10s, [&] { return started == 4; });
  lock.unlock();
  while (finished.load() < 4 && started == 4) std::this_thread::yield();
  EXPECT_EQ(finished.load(), 4);
}

TEST(ManualClock, AfterFiresDueWorkInTimeOrderOnlyWhenTimeAdvances) {
  ManualClock::Scope clock;
  std::vector<std::string> fired;
  after(mainQueue(), 300ms, [&] { fired.push_back("300ms"); });
  after(mainQueue(), 100ms, [&] { fired.push_back("100ms"); });
  after(mainQueue(), 100ms, [&] { fired.push_back("100ms-second"); });
  after(mainQueue(), 5500ms, [&] { fired.push_back("5.5s"); });
  MainLoop::runUntilIdle();
  EXPECT_TRUE(fired.empty());

  clock->advance(99ms);
  EXPECT_TRUE(fired.empty());
  clock->advance(1ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"100ms", "100ms-second"}));
  clock->advance(5s);
  EXPECT_EQ(fired, (std::vector<std::string>{"100ms", "100ms-second", "300ms"}));
  clock->advance(400ms);
  EXPECT_EQ(fired.back(), "5.5s");
}

TEST(ManualClock, WorkScheduledByFiredWorkFiresWithinTheSameAdvance) {
  ManualClock::Scope clock;
  std::vector<int64_t> at;
  auto start = clock->now();
  std::function<void()> step = [&] {
    at.push_back((clock->now() - start).count() / 1'000'000);
    if (at.size() < 3) after(mainQueue(), 50ms, step);
  };
  after(mainQueue(), 50ms, step);
  clock->advance(1s);
  EXPECT_EQ(at, (std::vector<int64_t>{50, 100, 150}));
  EXPECT_EQ((clock->now() - start), 1s);
}

TEST(ManualClock, WallTimeMovesWithTheClock) {
  ManualClock::Scope clock;
  auto wall = wallNow();
  clock->advance(1500ms);
  EXPECT_EQ(wallNow() - wall, 1500ms);
}

TEST(TimerSource, RepeatsUntilCancelledAndHonoursResume) {
  ManualClock::Scope clock;
  int fires = 0;
  auto timer = TimerSource::create(mainQueue());
  timer->setTimer(now() + 100ms, 100ms);
  timer->setEventHandler([&] { ++fires; });
  clock->advance(500ms);
  EXPECT_EQ(fires, 0) << "a source fires only once resumed";
  timer->resume();
  clock->advance(350ms);  // first fire was due in the past: fires at once, then every 100 ms
  int afterResume = fires;
  EXPECT_GE(afterResume, 3);
  timer->cancel();
  clock->advance(1s);
  EXPECT_EQ(fires, afterResume);
}

TEST(RunLoopTimer, RepeatsOnTheMainLoopWithoutDriftAndStopsWhenInvalidated) {
  ManualClock::Scope clock;
  std::vector<int64_t> at;
  auto start = now();
  auto timer = RunLoopTimer::scheduled(150ms, true, [&](RunLoopTimer& t) {
    at.push_back((now() - start).count() / 1'000'000);
    if (at.size() == 4) t.invalidate();
  });
  clock->advance(2s);
  EXPECT_EQ(at, (std::vector<int64_t>{150, 300, 450, 600}));
  EXPECT_FALSE(timer->isValid());
}

TEST(RunLoopTimer, OneShotAtAWallTime) {
  ManualClock::Scope clock;
  int fired = 0;
  auto timer = RunLoopTimer::scheduledAt(wallNow() + 10s, 0ns, false, [&](RunLoopTimer&) { ++fired; });
  clock->advance(9999ms);
  EXPECT_EQ(fired, 0);
  clock->advance(1ms);
  EXPECT_EQ(fired, 1);
  clock->advance(1h);
  EXPECT_EQ(fired, 1);
}

TEST(SystemClock, AfterOnASerialQueueFiresInRealTime) {
  auto queue = createSerialQueue("test.after");
  std::promise<void> fired;
  auto start = std::chrono::steady_clock::now();
  after(queue, 20ms, [&] { fired.set_value(); });
  ASSERT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}
