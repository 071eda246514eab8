/*
 * Keeps delayed blocks in a min-heap ordered by due time, then by submission sequence, so equal
 * due times fire in the order they were scheduled. A detached thread hands due blocks to their
 * queues under the system clock; under a manual clock that thread only waits and advanceManual
 * fires items.
 */
#include "platform/dispatch/Scheduler.h"

#include <pthread.h>

#include "platform/dispatch/MainLoop.h"

namespace dispatch {

Scheduler& Scheduler::shared() {
  // Never destroyed: its thread outlives static destruction.
  static auto* scheduler = new Scheduler;
  return *scheduler;
}

Scheduler::Scheduler() {
  thread_ = std::thread([this] { threadMain(); });
  thread_.detach();
}

void Scheduler::schedule(TimePoint due, QueuePtr queue, Block block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    heap_.push(Item{due, seq_++, std::move(queue), std::move(block)});
  }
  cv_.notify_one();
}

void Scheduler::clockChanged() {
  // The dropped blocks are destroyed outside the lock: what they hold may
  // schedule work as it goes.
  decltype(heap_) dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    heap_.swap(dropped);
  }
  cv_.notify_one();
}

void Scheduler::advanceManual(ManualClock& clock, TimePoint target) {
  for (;;) {
    Item item;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (heap_.empty() || heap_.top().due > target) return;
      item = heap_.top();
      heap_.pop();
    }
    clock.setNow(item.due);
    bool toMain = item.queue == mainQueue();
    item.queue->async(std::move(item.block));
    // Draining the main loop here lets main-queue work, and any timers it schedules at or before
    // target, run before the heap is checked again.
    if (toMain && isMainThread()) MainLoop::runUntilIdle();
  }
}

void Scheduler::threadMain() {
  nameCurrentThread("dispatch.timers");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    auto clock = currentClock();
    if (clock->isManual() || heap_.empty()) {
      cv_.wait(lock);
      continue;
    }
    TimePoint due = heap_.top().due;
    TimePoint now = clock->now();
    if (due > now) {
      cv_.wait_for(lock, due - now);
      continue;
    }
    Item item = heap_.top();
    heap_.pop();
    lock.unlock();
    item.queue->async(std::move(item.block));
    // Reset before relocking, so the queue reference and what is left of the block are released
    // without mutex_ held.
    item = Item{};
    lock.lock();
  }
}

}  // namespace dispatch
