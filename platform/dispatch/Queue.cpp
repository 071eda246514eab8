#include "platform/dispatch/Queue.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

void nameThread(const std::string& label) {
  std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
  pthread_setname_np(pthread_self(), name.c_str());
}

// The state a serial queue's thread works on. Shared by the queue and its
// thread so that the thread can finish the queued blocks after the queue is gone.
struct SerialCore {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Block> blocks;
  bool closing = false;
  bool started = false;
};

class SerialQueue final : public Queue {
 public:
  explicit SerialQueue(std::string label) : Queue(std::move(label)), core_(std::make_shared<SerialCore>()) {}

  ~SerialQueue() override {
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
      std::thread t(&SerialQueue::threadMain, core_, label(), this);
      t.detach();
    } else {
      core_->cv.notify_one();
    }
  }

  bool isCurrent() const override { return tCurrentQueue == this; }

 private:
  // `self` is only used as the identity of the running queue; the queue may be
  // destroyed while its last blocks run, and the thread touches only `core`.
  static void threadMain(std::shared_ptr<SerialCore> core, std::string label, Queue* self) {
    nameThread(label);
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

  std::shared_ptr<SerialCore> core_;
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

class GlobalQueue final : public Queue {
 public:
  GlobalQueue(std::string label, unsigned threads) : Queue(std::move(label)), threadCount_(threads) {}

  void async(Block block) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      blocks_.push_back(std::move(block));
      // Start a thread whenever the queued blocks outnumber the idle threads.
      if (started_ < threadCount_ && blocks_.size() > idle_) {
        ++started_;
        std::thread(&GlobalQueue::threadMain, this).detach();
      }
    }
    cv_.notify_one();
  }

  bool isCurrent() const override { return tCurrentQueue == this; }
  bool isSerial() const override { return false; }

 private:
  void threadMain() {
    nameThread(label());
    CurrentQueueScope scope(this);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return !blocks_.empty(); });
      --idle_;
      Block block = std::move(blocks_.front());
      blocks_.pop_front();
      lock.unlock();
      block();
      block = nullptr;
      lock.lock();
    }
  }

  unsigned threadCount_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Block> blocks_;
  unsigned started_ = 0;
  unsigned idle_ = 0;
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

QueuePtr mainQueue() {
  static auto* q = new QueuePtr(theMainQueue().shared_from_this());
  return *q;
}

QueuePtr globalQueue(QoS qos) {
  static auto* queues = [] {
    unsigned n = std::max(8u, std::thread::hardware_concurrency());
    auto* v = new std::vector<QueuePtr>;
    const char* names[] = {"com.apple.root.background-qos", "com.apple.root.utility-qos",
                           "com.apple.root.default-qos", "com.apple.root.user-initiated-qos",
                           "com.apple.root.user-interactive-qos"};
    for (const char* name : names) v->push_back(std::make_shared<GlobalQueue>(name, n));
    return v;
  }();
  return (*queues)[static_cast<size_t>(qos)];
}

Queue* currentQueue() { return tCurrentQueue; }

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
