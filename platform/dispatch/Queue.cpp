#include "platform/dispatch/Queue.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Scheduler.h"

namespace dispatch {

namespace {

thread_local Queue* tCurrentQueue = nullptr;

struct CurrentQueueScope {
  Queue* saved;
  explicit CurrentQueueScope(Queue* q) : saved(tCurrentQueue) { tCurrentQueue = q; }
  ~CurrentQueueScope() { tCurrentQueue = saved; }
};

// ---- The worker pool ----

// One unit of work for the pool: a serial queue to run a batch of, or a block
// of a global queue.
struct SerialCore;
struct Work {
  std::shared_ptr<SerialCore> serial;
  Block block;
  Queue* queue = nullptr;  // the global queue `block` belongs to
};

// Shared by every serial queue and global queue; never destroyed, since its
// workers may still run blocks during static destruction at exit.
//
// Locking: `mutex_` guards every field below except `idleTimeout_`. Workers
// wait on `workCv_`, the manager on `managerCv_`.
class WorkerPool {
 public:
  static WorkerPool& shared() {
    static auto* pool = new WorkerPool;
    return *pool;
  }

  void submit(Work work) {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back(std::move(work));
    if (ready_.size() <= idle_) {
      workCv_.notify_one();
    } else if (threads_ < width_) {
      startWorker();
    } else {
      // Every worker is taken: the manager watches whether they move on.
      if (!managerStarted_) startManager();
      if (managerResting_) managerCv_.notify_one();
    }
  }

  PoolState state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return PoolState{threads_, idle_, width_, kCap};
  }

  void setIdleTimeout(Nanos timeout) {
    idleTimeout_ = timeout.count();
    // Waiting workers pick the new timeout up when woken.
    std::lock_guard<std::mutex> lock(mutex_);
    workCv_.notify_all();
  }

 private:
  // Most workers alive at once, however many are blocked.
  static constexpr unsigned kCap = 64;
  // How long waiting work may see no worker take anything before the pool adds one.
  static constexpr auto kStall = std::chrono::milliseconds(20);

  WorkerPool() : width_(std::clamp(std::thread::hardware_concurrency(), 4u, 16u)) {}

  // Under `mutex_`. A failed thread start leaves the work to the workers there are.
  void startWorker() {
    if (threads_ >= kCap) return;
    try {
      std::thread([this, id = nextWorkerId_++] { workerMain(id); }).detach();
      ++threads_;
    } catch (const std::system_error&) {
    }
  }

  void startManager() {
    try {
      std::thread([this] { managerMain(); }).detach();
      managerStarted_ = true;
    } catch (const std::system_error&) {
    }
  }

  void workerMain(unsigned id) {
    nameCurrentThread("dispatch.w" + std::to_string(id));
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (ready_.empty()) {
        ++idle_;
        auto deadline = std::chrono::steady_clock::now() + Nanos(idleTimeout_.load());
        while (ready_.empty()) {
          if (workCv_.wait_until(lock, deadline) == std::cv_status::timeout) break;
          deadline = std::min(deadline, std::chrono::steady_clock::now() + Nanos(idleTimeout_.load()));
        }
        --idle_;
        if (ready_.empty()) {
          --threads_;
          return;
        }
      }
      Work work = std::move(ready_.front());
      ready_.pop_front();
      ++taken_;
      lock.unlock();
      run(work);
      work = Work{};
      lock.lock();
    }
  }

  // Adds a worker whenever work has waited a stall interval without any
  // worker taking anything: the workers are all busy with long blocks or
  // blocked (on D-Bus, a derivation, a sync to another queue).
  void managerMain() {
    nameCurrentThread("dispatch.manager");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      managerResting_ = true;
      managerCv_.wait(lock, [&] { return ready_.size() > idle_; });
      managerResting_ = false;
      uint64_t seen = taken_;
      auto until = std::chrono::steady_clock::now() + kStall;
      while (managerCv_.wait_until(lock, until) != std::cv_status::timeout) {
      }
      if (ready_.size() > idle_ && taken_ == seen) startWorker();
    }
  }

  static void run(Work& work);

  std::mutex mutex_;
  std::condition_variable workCv_;
  std::condition_variable managerCv_;
  std::deque<Work> ready_;
  const unsigned width_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
  unsigned nextWorkerId_ = 0;
  uint64_t taken_ = 0;
  bool managerStarted_ = false;
  bool managerResting_ = false;  // waiting for work to wait, not timing a stall
  std::atomic<int64_t> idleTimeout_{std::chrono::nanoseconds(std::chrono::seconds(5)).count()};
};

// A serial queue's state. Shared by the queue and the pool's work items, so
// the queued blocks still run after the queue itself is gone.
struct SerialCore {
  explicit SerialCore(Queue* q) : identity(q) {}
  // Only compared with the running queue, never followed: the queue may be gone.
  Queue* const identity;
  std::mutex mutex;
  std::deque<Block> blocks;
  bool scheduled = false;  // handed to the pool, or running on a worker
};

// Runs at most this many blocks of a queue before handing it back to the
// pool's tail, so that a busy queue cannot hold a worker from the others.
constexpr int kSerialBatch = 16;

void runSerialBatch(const std::shared_ptr<SerialCore>& core) {
  CurrentQueueScope scope(core->identity);
  for (int i = 0; i < kSerialBatch; ++i) {
    Block block;
    {
      std::lock_guard<std::mutex> lock(core->mutex);
      if (core->blocks.empty()) {
        core->scheduled = false;
        return;
      }
      block = std::move(core->blocks.front());
      core->blocks.pop_front();
    }
    block();
  }
  {
    std::lock_guard<std::mutex> lock(core->mutex);
    if (core->blocks.empty()) {
      core->scheduled = false;
      return;
    }
  }
  WorkerPool::shared().submit(Work{core, nullptr, nullptr});
}

void WorkerPool::run(Work& work) {
  if (work.serial) {
    runSerialBatch(work.serial);
  } else {
    CurrentQueueScope scope(work.queue);
    work.block();
  }
}

class SerialQueue final : public Queue {
 public:
  explicit SerialQueue(std::string label)
      : Queue(std::move(label)), core_(std::make_shared<SerialCore>(this)) {}

  void async(Block block) override {
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      core_->blocks.push_back(std::move(block));
      if (core_->scheduled) return;
      core_->scheduled = true;
    }
    WorkerPool::shared().submit(Work{core_, nullptr, nullptr});
  }

  bool isCurrent() const override { return tCurrentQueue == this; }

 private:
  std::shared_ptr<SerialCore> core_;
};

// The state a thread queue's thread works on. Shared by the queue and its
// thread so that the thread can finish the queued blocks after the queue is gone.
struct ThreadCore {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Block> blocks;
  bool closing = false;
  bool started = false;
};

class ThreadQueue final : public Queue {
 public:
  explicit ThreadQueue(std::string label) : Queue(std::move(label)), core_(std::make_shared<ThreadCore>()) {}

  ~ThreadQueue() override {
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      core_->closing = true;
    }
    core_->cv.notify_one();
  }

  void async(Block block) override {
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      core_->blocks.push_back(std::move(block));
      if (!core_->started) core_->started = start = true;
    }
    if (start) {
      std::thread t(&ThreadQueue::threadMain, core_, label(), this);
      t.detach();
    } else {
      core_->cv.notify_one();
    }
  }

  bool isCurrent() const override { return tCurrentQueue == this; }

 private:
  // `self` is only used as the identity of the running queue; the queue may be
  // destroyed while its last blocks run, and the thread touches only `core`.
  static void threadMain(std::shared_ptr<ThreadCore> core, std::string label, Queue* self) {
    nameCurrentThread(label);
    CurrentQueueScope scope(self);
    std::unique_lock<std::mutex> lock(core->mutex);
    for (;;) {
      core->cv.wait(lock, [&] { return !core->blocks.empty() || core->closing; });
      if (core->blocks.empty()) return;
      Block block = std::move(core->blocks.front());
      core->blocks.pop_front();
      lock.unlock();
      block();
      block = nullptr;
      lock.lock();
    }
  }

  std::shared_ptr<ThreadCore> core_;
};

class MainQueue final : public Queue {
 public:
  MainQueue() : Queue("com.apple.main-thread") {}

  void async(Block block) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      blocks_.push_back(std::move(block));
    }
    cv_.notify_one();
  }

  bool isCurrent() const override { return isMainThread(); }

  // Runs ready blocks until none is left; answers how many ran.
  size_t drain() {
    size_t ran = 0;
    for (;;) {
      Block block;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (blocks_.empty()) return ran;
        block = std::move(blocks_.front());
        blocks_.pop_front();
      }
      CurrentQueueScope scope(this);
      block();
      ++ran;
    }
  }

  // Waits until a block is ready, stop is asked, or `until` passes.
  void wait(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_until(lock, until, [&] { return !blocks_.empty() || stopRequested_; });
  }

  void requestStop(int code) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopRequested_ = true;
      stopCode_ = code;
    }
    cv_.notify_all();
  }

  bool takeStop(int* code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopRequested_) return false;
    stopRequested_ = false;
    *code = stopCode_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Block> blocks_;
  bool stopRequested_ = false;
  int stopCode_ = 0;
};

// A concurrent queue: its blocks go straight to the worker pool.
class GlobalQueue final : public Queue {
 public:
  explicit GlobalQueue(std::string label) : Queue(std::move(label)) {}

  void async(Block block) override { WorkerPool::shared().submit(Work{nullptr, std::move(block), this}); }

  bool isCurrent() const override { return tCurrentQueue == this; }
  bool isSerial() const override { return false; }
};

MainQueue& theMainQueue() {
  static auto* q = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
  return **q;
}

}  // namespace

void Queue::sync(const Block& block) {
  if (isCurrent()) {
    block();
    return;
  }
  std::promise<void> done;
  async([&] {
    block();
    done.set_value();
  });
  done.get_future().wait();
}

QueuePtr createSerialQueue(std::string label) { return std::make_shared<SerialQueue>(std::move(label)); }

QueuePtr createThreadQueue(std::string label) { return std::make_shared<ThreadQueue>(std::move(label)); }

QueuePtr mainQueue() {
  static auto* q = new QueuePtr(theMainQueue().shared_from_this());
  return *q;
}

QueuePtr globalQueue(QoS qos) {
  static auto* queues = [] {
    auto* v = new std::vector<QueuePtr>;
    const char* names[] = {"com.apple.root.background-qos", "com.apple.root.utility-qos",
                           "com.apple.root.default-qos", "com.apple.root.user-initiated-qos",
                           "com.apple.root.user-interactive-qos"};
    for (const char* name : names) v->push_back(std::make_shared<GlobalQueue>(name));
    return v;
  }();
  return (*queues)[static_cast<size_t>(qos)];
}

Queue* currentQueue() { return tCurrentQueue; }

void nameCurrentThread(const std::string& name) {
  std::string kept = name.size() > 15 ? name.substr(name.size() - 15) : name;
  pthread_setname_np(pthread_self(), kept.c_str());
}

PoolState poolState() { return WorkerPool::shared().state(); }

void setPoolIdleTimeout(Nanos timeout) { WorkerPool::shared().setIdleTimeout(timeout); }

bool isMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

void after(const QueuePtr& queue, Nanos delay, Block block) {
  if (delay.count() < 0) delay = Nanos(0);
  if (delay > Nanos(INT64_MAX / 2)) delay = Nanos(INT64_MAX / 2);
  Scheduler::shared().schedule(now() + delay, queue, std::move(block));
}

void afterSeconds(const QueuePtr& queue, double seconds, Block block) {
  after(queue, secondsToNanos(seconds), std::move(block));
}

// ---- MainLoop ----

int MainLoop::run() {
  auto& q = theMainQueue();
  for (;;) {
    q.drain();
    int code = 0;
    if (q.takeStop(&code)) return code;
    q.wait(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    if (q.takeStop(&code)) {
      q.drain();
      return code;
    }
  }
}

void MainLoop::stop(int code) { theMainQueue().requestStop(code); }

size_t MainLoop::runUntilIdle() { return theMainQueue().drain(); }

bool MainLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  auto& q = theMainQueue();
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    q.drain();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    q.wait(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
  }
}

}  // namespace dispatch
