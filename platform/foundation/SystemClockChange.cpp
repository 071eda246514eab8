#include "platform/foundation/SystemClockChange.h"

#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SystemLog.h"

namespace foundation {

namespace clockchange {

bool armUntilTheClockIsSet(int fd) {
  itimerspec spec{};
  // A moment that never comes, so that only a clock set wakes the timer.
  spec.it_value.tv_sec = std::numeric_limits<time_t>::max();
  return timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

void watch(const WatchSteps& steps) {
  std::optional<std::chrono::steady_clock::time_point> lastExpiry;
  for (;;) {
    // An expiry means the clock stands past the far moment: every read would
    // answer at once, so the next one waits out the interval.
    if (lastExpiry) {
      auto due = *lastExpiry + kReadAfterExpiryInterval;
      auto now = steps.now();
      if (now < due) steps.pause(due - now);
    }
    switch (steps.read()) {
      case TimerRead::Interrupted:
        continue;
      case TimerRead::Failed:
        return;
      case TimerRead::Expired:
        lastExpiry = steps.now();
        if (!steps.rearm()) return;
        continue;
      case TimerRead::ClockWasSet:
        // The timer must be armed again before the next set can cancel it.
        if (!steps.rearm()) return;
        steps.clockDidChange();
        continue;
    }
  }
}

}  // namespace clockchange

namespace {

std::atomic<bool> gRunning{false};

clockchange::TimerRead readTimer(int fd) {
  uint64_t expirations = 0;
  ssize_t n = read(fd, &expirations, sizeof expirations);
  if (n >= 0) return clockchange::TimerRead::Expired;
  if (errno == EINTR) return clockchange::TimerRead::Interrupted;
  if (errno == ECANCELED) return clockchange::TimerRead::ClockWasSet;
  return clockchange::TimerRead::Failed;
}

// The feed's thread: lives as long as the process.
void watchTimer(int fd) {
  clockchange::WatchSteps steps;
  steps.read = [fd] { return readTimer(fd); };
  steps.rearm = [fd] { return clockchange::armUntilTheClockIsSet(fd); };
  steps.clockDidChange = [] {
    dispatch::mainQueue()->async([] { NotificationCenter::defaultCenter().post(kSystemClockDidChangeNotification); });
  };
  steps.now = [] { return std::chrono::steady_clock::now(); };
  steps.pause = [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); };
  clockchange::watch(steps);
  gRunning = false;
  close(fd);
}

}  // namespace

void SystemClockChangeFeed::start() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
    if (fd < 0 || !clockchange::armUntilTheClockIsSet(fd)) {
      if (fd >= 0) close(fd);
      systemLog("system clock changes are not watched: no timerfd");
      return;
    }
    gRunning = true;
    std::thread thread(watchTimer, fd);
    pthread_setname_np(thread.native_handle(), "mq.clock-change");
    thread.detach();
  });
}

bool SystemClockChangeFeed::isRunning() { return gRunning; }

}  // namespace foundation
