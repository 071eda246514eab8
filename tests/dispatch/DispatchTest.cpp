#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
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

namespace {

// The names of this process's threads, read from the kernel.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Waits (in real time, bounded) until `done` answers true.
bool eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A gate that blocks the blocks it is given until opened.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

}  // namespace

TEST(SerialQueue, ManyQueuesFedFromManyThreadsKeepOrderAndNeverOverlap) {
  // Many more queues than the pool has workers, each fed by several producers
  // at once: every queue must run its blocks one at a time and, per producer,
  // in the order they were submitted.
  constexpr int kQueues = 200, kProducers = 4, kPerProducer = 200;
  struct Record {
    QueuePtr queue;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> wrongQueue{false};
    std::vector<int> lastSeen = std::vector<int>(kProducers, -1);
    bool outOfOrder = false;
  };
  std::vector<Record> records(kQueues);
  for (int q = 0; q < kQueues; ++q) records[q].queue = createSerialQueue("test.contended." + std::to_string(q));

  size_t threadsBefore = threadNames().size();
  std::atomic<size_t> peakThreads{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        for (int q = (p * 7) % kQueues, n = 0; n < kQueues; ++n, q = (q + 1) % kQueues) {
          Record& r = records[q];
          r.queue->async([&r, p, i] {
            if (r.running.fetch_add(1) != 0) r.overlapped = true;
            if (!r.queue->isCurrent()) r.wrongQueue = true;
            if (r.lastSeen[p] != i - 1) r.outOfOrder = true;
            r.lastSeen[p] = i;
            r.running.fetch_sub(1);
          });
        }
        if (i % 50 == 0) peakThreads = std::max(peakThreads.load(), threadNames().size());
      }
    });
  }
  for (auto& t : producers) t.join();
  for (auto& r : records) r.queue->sync([] {});

  for (int q = 0; q < kQueues; ++q) {
    const Record& r = records[q];
    EXPECT_FALSE(r.overlapped) << "queue " << q;
    EXPECT_FALSE(r.wrongQueue) << "queue " << q;
    EXPECT_FALSE(r.outOfOrder) << "queue " << q;
    EXPECT_EQ(r.lastSeen, std::vector<int>(kProducers, kPerProducer - 1)) << "queue " << q;
  }
  // Two hundred busy queues run on the shared pool, not on a thread each.
  EXPECT_LE(peakThreads.load(), threadsBefore + poolState().cap);
  EXPECT_LE(poolState().threads, poolState().cap);
}

TEST(SerialQueue, BlockedQueuesDoNotStarveTheOthers) {
  // More queues than the pool's width block on a gate (as a keyring call
  // waiting on D-Bus would); a block on yet another queue must still run.
  unsigned blockers = poolState().width + 3;
  Gate gate;
  std::atomic<unsigned> blocked{0};
  std::vector<QueuePtr> queues;
  for (unsigned i = 0; i < blockers; ++i) {
    queues.push_back(createSerialQueue("test.blocked." + std::to_string(i)));
    queues.back()->async([&] {
      ++blocked;
      gate.wait();
    });
  }
  std::promise<void> ran;
  auto other = createSerialQueue("test.unblocked");
  other->async([&] { ran.set_value(); });
  bool otherRan = ran.get_future().wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(eventually([&] { return blocked.load() == blockers; }));
  gate.release();
  EXPECT_TRUE(otherRan);
  for (auto& q : queues) q->sync([] {});
}

TEST(SerialQueue, SyncChainsLongerThanThePoolDoNotDeadlock) {
  // Each queue waits, inside a block, for the next one: every waiting worker
  // holds a thread, so the chain completes only if the pool grows past them.
  unsigned length = poolState().width * 2;
  std::vector<QueuePtr> chain;
  for (unsigned i = 0; i < length; ++i) chain.push_back(createSerialQueue("test.chain." + std::to_string(i)));
  std::vector<unsigned> visited;
  std::mutex m;
  std::function<void(unsigned)> step = [&](unsigned i) {
    {
      std::lock_guard<std::mutex> lock(m);
      visited.push_back(i);
    }
    if (i + 1 < length) chain[i + 1]->sync([&, i] { step(i + 1); });
  };
  std::promise<void> done;
  // Many chains at once, so that the waiting workers outnumber the width.
  std::vector<QueuePtr> starters;
  Gate gate;
  for (unsigned s = 0; s < poolState().width; ++s) {
    starters.push_back(createSerialQueue("test.chain.holder." + std::to_string(s)));
    starters.back()->async([&] { gate.wait(); });
  }
  chain[0]->async([&] {
    step(0);
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  gate.release();
  for (auto& q : starters) q->sync([] {});
  ASSERT_EQ(visited.size(), length);
  for (unsigned i = 0; i < length; ++i) EXPECT_EQ(visited[i], i);
}

TEST(WorkerPool, RetiresIdleWorkersAndStartsThemAgainOnDemand) {
  auto queue = createSerialQueue("test.retire");
  queue->sync([] {});
  EXPECT_GE(poolState().threads, 1u);
  setPoolIdleTimeout(1ms);
  EXPECT_TRUE(eventually([] { return poolState().threads == 0; })) << poolState().threads << " workers stay";
  setPoolIdleTimeout(5s);
  std::promise<void> ran;
  queue->async([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Threads, EveryThreadTheLayerStartsIsNamed) {
  // A thread that names itself never shows the process's name, which every
  // unnamed thread inherits from the main thread.
  std::string processName;
  std::getline(std::ifstream("/proc/self/comm"), processName);
  auto tied = createThreadQueue("com.example.tied.queue");
  tied->sync([] {});
  createSerialQueue("test.named")->sync([] {});
  std::promise<void> ran;
  globalQueue(QoS::Utility)->async([&] { ran.set_value(); });
  ran.get_future().wait();
  std::promise<void> fired;
  after(createSerialQueue("test.named.after"), 1ms, [&] { fired.set_value(); });
  fired.get_future().wait();

  // A thread names itself as its first step, so one the pool has just started
  // (for work another worker then took) may not have got there yet: wait for
  // that, never for long. A thread that never names itself fails here.
  std::vector<std::string> names;
  EXPECT_TRUE(eventually([&] {
    names = threadNames();
    return std::count(names.begin(), names.end(), processName) == 1;
  })) << "only the main thread is unnamed";
  // A long label keeps its distinguishing end.
  EXPECT_EQ(std::count(names.begin(), names.end(), "mple.tied.queue"), 1);
  std::map<std::string, int> seen;
  for (const auto& name : names) ++seen[name];
  for (const auto& [name, count] : seen) {
    if (name.rfind("dispatch.w", 0) == 0) {
      EXPECT_EQ(count, 1) << name << ": each worker has a name of its own";
    }
  }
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
