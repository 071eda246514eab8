/*
 * Holds the process-wide clock and the two clock kinds. currentClock copies the shared pointer
 * under a mutex, so a reader keeps its clock alive while setClock swaps in another; setClock then
 * tells the Scheduler, and a null argument puts a fresh SystemClock back. ManualClock keeps
 * monotonic nanoseconds and a wall offset in atomics. Its advance hands the Scheduler the target
 * time before moving the monotonic time there, then drains the main queue if it runs on the main
 * thread.
 */
#include "platform/dispatch/Clock.h"

#include <mutex>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SystemClockChange.h"

namespace dispatch {

TimePoint SystemClock::now() const {
  return std::chrono::time_point_cast<Nanos>(std::chrono::steady_clock::now());
}

WallTime SystemClock::wallNow() const {
  return std::chrono::time_point_cast<Nanos>(std::chrono::system_clock::now());
}

namespace {
// Allocated with new and never freed, so the mutex and the slot stay usable during static
// destruction at exit.
std::mutex& clockMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<Clock>& clockSlot() {
  static auto* slot = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *slot;
}
}  // namespace

std::shared_ptr<Clock> currentClock() {
  std::lock_guard<std::mutex> lock(clockMutex());
  return clockSlot();
}

void setClock(std::shared_ptr<Clock> clock) {
  {
    std::lock_guard<std::mutex> lock(clockMutex());
    clockSlot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
  }
  Scheduler::shared().clockChanged();
}

ManualClock::ManualClock(WallTime wallStart) : wallOffset_(wallStart.time_since_epoch().count()) {}

TimePoint ManualClock::now() const { return TimePoint(Nanos(mono_.load())); }

WallTime ManualClock::wallNow() const { return WallTime(Nanos(mono_.load() + wallOffset_.load())); }

void ManualClock::setNow(TimePoint t) {
  // Time only moves forward: a point at or before the current one is ignored.
  if (t.time_since_epoch().count() > mono_.load()) mono_.store(t.time_since_epoch().count());
}

void ManualClock::setWallTime(WallTime wall) {
  // The offset is rebased on the current monotonic time, so wallNow() answers `wall` right away
  // and then moves on with advance().
  wallOffset_.store(wall.time_since_epoch().count() - mono_.load());
  foundation::NotificationCenter::defaultCenter().post(foundation::kSystemClockDidChangeNotification);
}

// Only the offset moves, so wallNow() jumps by `by` while now() stays where it is.
void ManualClock::sleep(Nanos by) { wallOffset_.fetch_add(by.count()); }

void ManualClock::advance(Nanos by) {
  TimePoint target = now() + by;
  // The Scheduler gets the target while mono_ still holds the old time; mono_ reaches the target
  // only afterwards.
  Scheduler::shared().advanceManual(*this, target);
  setNow(target);
  if (isMainThread()) MainLoop::runUntilIdle();
}

ManualClock::Scope::Scope() : clock_(std::make_shared<ManualClock>()) { setClock(clock_); }

ManualClock::Scope::~Scope() { setClock(nullptr); }

}  // namespace dispatch
