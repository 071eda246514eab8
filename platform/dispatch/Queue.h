#pragma once
// Dispatch queues: serial queues with labels, the main queue (drained by the
// main run loop on the process's first thread) and a global concurrent queue
// per quality of service.
//
// Serial queues and the global queues share one pool of worker threads. A
// serial queue owns no thread: while it has blocks it is handed to the pool,
// and at most one worker runs it at a time, so its blocks never overlap and
// run in submission order. The pool starts workers on demand up to a width
// near the processor count, adds more (up to a cap) while waiting work makes
// no progress because every worker is busy or blocked, and retires workers
// that stay idle.
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"

namespace dispatch {

using Block = std::function<void()>;

enum class QoS { Background, Utility, Default, UserInitiated, UserInteractive };

class Queue : public std::enable_shared_from_this<Queue> {
 public:
  virtual ~Queue() = default;
  virtual void async(Block block) = 0;
  // Runs `block` on the queue and waits for it. Called on the queue itself it
  // runs the block at once instead of deadlocking.
  void sync(const Block& block);
  const std::string& label() const { return label_; }
  // True when the calling code runs as a block of this queue.
  virtual bool isCurrent() const = 0;
  virtual bool isSerial() const { return true; }

 protected:
  explicit Queue(std::string label) : label_(std::move(label)) {}

 private:
  std::string label_;
};

using QueuePtr = std::shared_ptr<Queue>;

// A new serial queue: blocks run one at a time in submission order, on the
// shared worker pool.
QueuePtr createSerialQueue(std::string label);
// A serial queue bound to one thread of its own for its life, named after the
// label: only for state that belongs to one thread (a JavaScript context).
QueuePtr createThreadQueue(std::string label);
// The main queue; its blocks run on the main thread inside the main loop.
QueuePtr mainQueue();
// A concurrent queue per quality of service, backed by a small thread pool.
QueuePtr globalQueue(QoS qos);
// The queue whose block is running on this thread, or null.
Queue* currentQueue();

// True on the process's main thread (the thread that runs the application).
bool isMainThread();

// Names the calling thread (the kernel keeps 15 bytes: a longer name keeps its
// end, where labels differ). Every thread the host starts names itself.
void nameCurrentThread(const std::string& name);

// What the worker pool holds now; for tests and benchmarks.
struct PoolState {
  unsigned threads = 0;  // workers alive
  unsigned idle = 0;     // of them, waiting for work
  unsigned width = 0;    // workers started without waiting for a stall
  unsigned cap = 0;      // most workers ever alive at once
};
PoolState poolState();
// How long a worker waits for work before it retires (default 5 s).
void setPoolIdleTimeout(Nanos timeout);

inline void async(const QueuePtr& queue, Block block) { queue->async(std::move(block)); }
// Runs `block` on `queue` after `delay` as measured by the current clock.
void after(const QueuePtr& queue, Nanos delay, Block block);
void afterSeconds(const QueuePtr& queue, double seconds, Block block);

}  // namespace dispatch
