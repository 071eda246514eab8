#pragma once
// Holds delayed work until its time on the current clock. With the system
// clock a thread of its own fires due work; with a manual clock the clock's
// advance() does.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace dispatch {

class Scheduler {
 public:
  static Scheduler& shared();
  // Fires `block` on `queue` when the clock reaches `due`.
  void schedule(TimePoint due, QueuePtr queue, Block block);
  // Fires, in time order, every item due at or before `target` on the manual clock.
  void advanceManual(ManualClock& clock, TimePoint target);
  // The clock was replaced: work held for the old clock is dropped.
  void clockChanged();

 private:
  Scheduler();
  struct Item {
    TimePoint due;
    uint64_t seq;
    QueuePtr queue;
    Block block;
    bool operator>(const Item& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  void threadMain();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap_;
  uint64_t seq_ = 0;
  std::thread thread_;
};

}  // namespace dispatch
