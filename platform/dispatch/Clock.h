#pragma once
// The clock that delayed work, timer sources and main-loop timers read.
// The system clock is the default; tests install a ManualClock and advance it
// so that every timing rule runs exactly and without sleeping.
#include <chrono>
#include <cstdint>
#include <atomic>
#include <memory>

namespace dispatch {

// Monotonic time in nanoseconds since an arbitrary origin.
using Nanos = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Nanos>;
using WallTime = std::chrono::time_point<std::chrono::system_clock, Nanos>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Calendar time; moves together with now() on the manual clock.
  virtual WallTime wallNow() const = 0;
  virtual bool isManual() const { return false; }
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  WallTime wallNow() const override;
};

// Seconds as nanoseconds, saturating (NaN and negatives give zero).
inline Nanos secondsToNanos(double seconds) {
  if (!(seconds > 0)) return Nanos(0);
  if (seconds >= 9.2e9) return Nanos(INT64_MAX / 2);  // centuries: never, in practice
  return Nanos(static_cast<int64_t>(seconds * 1e9));
}

// The clock in force. Thread-safe to read; replaced only by tests.
std::shared_ptr<Clock> currentClock();
void setClock(std::shared_ptr<Clock> clock);
inline TimePoint now() { return currentClock()->now(); }
inline WallTime wallNow() { return currentClock()->wallNow(); }

// A clock that moves only when a test advances it. While installed, delayed
// work of every queue waits in the scheduler until advance() reaches its time;
// then it is fired in time order and the main loop is run until idle after each.
class ManualClock final : public Clock, public std::enable_shared_from_this<ManualClock> {
 public:
  explicit ManualClock(WallTime wallStart = WallTime(std::chrono::seconds(1767225600)));  // 2026-01-01T00:00:00Z
  TimePoint now() const override;
  WallTime wallNow() const override;
  bool isManual() const override { return true; }

  // Moves time forward by `by`, firing due work in time order.
  void advance(Nanos by);
  // Sets the calendar time without firing anything (a jump of the wall clock),
  // then posts the system-clock-did-change notification on this thread.
  void setWallTime(WallTime wall);
  // A system sleep of `by`: the wall clock moves on while monotonic time
  // stands still; nothing fires and nothing is posted (waking is the
  // workspace's notification).
  void sleep(Nanos by);

  // Installs a fresh manual clock and restores the system clock when destroyed.
  class Scope {
   public:
    Scope();
    ~Scope();
    ManualClock& operator*() { return *clock_; }
    ManualClock* operator->() { return clock_.get(); }
    std::shared_ptr<ManualClock> get() const { return clock_; }
   private:
    std::shared_ptr<ManualClock> clock_;
  };

 private:
  friend class Scheduler;
  void setNow(TimePoint t);
  std::atomic<int64_t> mono_{0};
  std::atomic<int64_t> wallOffset_;  // wall = mono + offset
};

}  // namespace dispatch
