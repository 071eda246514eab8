#pragma once
// "The system clock did change": posted on the default notification centre
// whenever the calendar time jumps (the user or a time daemon sets the clock),
// so that anything armed for a wall-clock moment can arm itself again.
//
// The feed is a timerfd on CLOCK_REALTIME armed with TFD_TIMER_CANCEL_ON_SET
// for the latest moment time_t can name (the kernel caps it at its own bound,
// in 2262): the kernel cancels it whenever the realtime clock is set, which
// wakes the feed's own thread; that thread re-arms the timer and hands the
// post to the main queue, so observers run on the main thread. Should the
// timer ever report expiry instead, the thread reads it again at most once a
// second, so a clock past the far moment cannot make it spin. The manual clock
// of the tests posts the same notification, synchronously on the thread that
// sets its wall time.
#include <chrono>
#include <cstdint>
#include <functional>

namespace foundation {

inline constexpr const char* kSystemClockDidChangeNotification = "NSSystemClockDidChangeNotification";

class SystemClockChangeFeed {
 public:
  // Starts the feed once per process; later calls do nothing. Any thread.
  static void start();
  // Whether the timer is armed and watched.
  static bool isRunning();
};

namespace clockchange {

// Arms the realtime timerfd `fd` for the far moment, cancelled when the clock
// is set; false when the kernel refuses.
bool armUntilTheClockIsSet(int fd);

// What one read of the timer reported.
enum class TimerRead { ClockWasSet, Expired, Interrupted, Failed };

// The feed's thread loop, with what it does to the world passed in, so that
// tests can stand in for the kernel and for time.
struct WatchSteps {
  std::function<TimerRead()> read;                      // waits for the timer
  std::function<bool()> rearm;                          // false: the feed stops
  std::function<void()> clockDidChange;                 // hands the post on
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> pause;
};

// The least time between a read that reported expiry and the next read.
inline constexpr std::chrono::seconds kReadAfterExpiryInterval{1};

// Runs until a read fails or the timer cannot be armed again.
void watch(const WatchSteps& steps);

}  // namespace clockchange

}  // namespace foundation
