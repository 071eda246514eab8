/*
 * Implements timer sources and main-loop timers on the shared scheduler. A TimerSource guards its
 * state with a mutex and a generation counter: setTimer, suspend and cancel bump it, so a pending
 * fire carrying an older generation does nothing, and armed_ keeps at most one fire pending per
 * generation. A RunLoopTimer schedules itself on the main queue and reschedules after each fire
 * while it repeats and stays valid.
 */
#include "platform/dispatch/Timer.h"

#include "platform/dispatch/Scheduler.h"

namespace dispatch {

std::shared_ptr<TimerSource> TimerSource::create(QueuePtr queue) {
  return std::shared_ptr<TimerSource>(new TimerSource(std::move(queue)));
}

TimerSource::~TimerSource() = default;

void TimerSource::setTimer(TimePoint start, Nanos interval, Nanos) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_ = start;
  interval_ = interval;
  ++generation_;
  armed_ = false;
  if (resumed_ && !cancelled_) arm();
}

void TimerSource::setEventHandler(Block handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void TimerSource::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resumed_ || cancelled_) return;
  resumed_ = true;
  // A source never given a start time stays unarmed until setTimer arms it.
  if (next_ != TimePoint{}) arm();
}

void TimerSource::suspend() {
  std::lock_guard<std::mutex> lock(mutex_);
  resumed_ = false;
  ++generation_;
  armed_ = false;
}

void TimerSource::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  ++generation_;
  handler_ = nullptr;
}

// Called with mutex_ held. The scheduled block keeps the source alive while it waits.
void TimerSource::arm() {
  if (armed_) return;
  armed_ = true;
  uint64_t gen = generation_;
  auto self = shared_from_this();
  Scheduler::shared().schedule(next_, queue_, [self, gen] { self->fire(gen); });
}

void TimerSource::fire(uint64_t generation) {
  Block handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Example: setTimer arms with generation 1; suspend makes it 2, so that pending fire returns
    // here; resume then arms again with generation 2.
    if (generation != generation_ || cancelled_ || !resumed_) return;
    armed_ = false;
    handler = handler_;
    if (interval_.count() > 0) {
      // The next time counts from the previous due time, not from now, so a late fire does not
      // shift later ones.
      next_ += interval_;
      arm();
    }
  }
  // The handler runs on a copy, outside the lock, so it may call setTimer or cancel on this
  // source.
  if (handler) handler();
}

std::shared_ptr<RunLoopTimer> RunLoopTimer::scheduled(Nanos interval, bool repeats,
                                                      std::function<void(RunLoopTimer&)> block) {
  auto timer = std::shared_ptr<RunLoopTimer>(new RunLoopTimer);
  timer->interval_ = interval;
  timer->repeats_ = repeats;
  timer->block_ = std::move(block);
  timer->schedule(interval);
  return timer;
}

std::shared_ptr<RunLoopTimer> RunLoopTimer::scheduledSeconds(double interval, bool repeats,
                                                             std::function<void(RunLoopTimer&)> block) {
  return scheduled(secondsToNanos(interval), repeats, std::move(block));
}

std::shared_ptr<RunLoopTimer> RunLoopTimer::scheduledAt(WallTime fireDate, Nanos interval, bool repeats,
                                                        std::function<void(RunLoopTimer&)> block) {
  auto timer = std::shared_ptr<RunLoopTimer>(new RunLoopTimer);
  timer->interval_ = interval;
  timer->repeats_ = repeats;
  timer->block_ = std::move(block);
  // A fireDate already past gives a negative delay, which schedule clamps to zero.
  timer->schedule(fireDate - wallNow());
  return timer;
}

void RunLoopTimer::invalidate() {
  valid_ = false;
}

// The run loop holds a scheduled timer until it is invalidated or, when it
// does not repeat, until it has fired.
void RunLoopTimer::schedule(Nanos delay) {
  if (delay.count() < 0) delay = Nanos(0);
  TimePoint due = now() + delay;
  auto self = shared_from_this();
  Scheduler::shared().schedule(due, mainQueue(), [self, due] {
    if (!self->valid_) return;
    self->block_(*self);
    // Checked again because the block may invalidate its own timer.
    if (!self->valid_) return;
    if (self->repeats_ && self->interval_.count() > 0) {
      TimePoint next = due + self->interval_;
      // Example: interval 100 ms, due at 1000 ms, so next is 1100; if the block ends at 1030 the
      // delay is 70 ms, and if it ends at 1250 the delay clamps to zero and it fires at once.
      self->schedule(next - now());
    } else {
      self->valid_ = false;
    }
  });
}

}  // namespace dispatch
