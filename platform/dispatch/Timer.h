#pragma once
// Timer sources (a start time, a repeat interval, a leeway and an event
// handler, fired on a target queue) and repeating main-loop timers. Both read
// the current clock.
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/dispatch/Queue.h"

namespace dispatch {

class TimerSource : public std::enable_shared_from_this<TimerSource> {
 public:
  static std::shared_ptr<TimerSource> create(QueuePtr queue);
  ~TimerSource();
  // First fire at `start`, then every `interval` (zero: once). The leeway is
  // accepted and ignored: timers fire at their time.
  void setTimer(TimePoint start, Nanos interval, Nanos leeway = Nanos(0));
  void setEventHandler(Block handler);
  void resume();
  void suspend();
  void cancel();
  bool isCancelled() const { return cancelled_.load(); }

 private:
  explicit TimerSource(QueuePtr queue) : queue_(std::move(queue)) {}
  void arm();
  void fire(uint64_t generation);

  QueuePtr queue_;
  std::mutex mutex_;
  Block handler_;
  TimePoint next_{};
  Nanos interval_{0};
  bool resumed_ = false;
  bool armed_ = false;
  uint64_t generation_ = 0;
  std::atomic<bool> cancelled_{false};
};

// A timer of the main run loop. It holds its block; the block should capture
// its owner weakly. Invalidate to stop it; destroying the handle does not.
class RunLoopTimer : public std::enable_shared_from_this<RunLoopTimer> {
 public:
  static std::shared_ptr<RunLoopTimer> scheduled(Nanos interval, bool repeats,
                                                 std::function<void(RunLoopTimer&)> block);
  static std::shared_ptr<RunLoopTimer> scheduledSeconds(double interval, bool repeats,
                                                        std::function<void(RunLoopTimer&)> block);
  // A timer whose first fire is at `fireDate` (wall time), then every `interval`.
  static std::shared_ptr<RunLoopTimer> scheduledAt(WallTime fireDate, Nanos interval, bool repeats,
                                                   std::function<void(RunLoopTimer&)> block);
  void invalidate();
  bool isValid() const { return valid_.load(); }
  Nanos interval() const { return interval_; }

 private:
  RunLoopTimer() = default;
  void schedule(Nanos delay);
  Nanos interval_{0};
  bool repeats_ = false;
  std::function<void(RunLoopTimer&)> block_;
  std::atomic<bool> valid_{true};
};

}  // namespace dispatch
