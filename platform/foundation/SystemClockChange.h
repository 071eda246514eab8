#pragma once
// "The system clock did change": posted on the default notification centre
// whenever the calendar time jumps (the user or a time daemon sets the clock),
// so that anything armed for a wall-clock moment can arm itself again.
//
// The feed is a timerfd on CLOCK_REALTIME armed with TFD_TIMER_CANCEL_ON_SET:
// the kernel cancels it whenever the realtime clock is set, which wakes the
// feed's own thread; that thread re-arms the timer and hands the post to the
// main queue, so observers run on the main thread. The manual clock of the
// tests posts the same notification, synchronously on the thread that sets
// its wall time.
#include <cstdint>

namespace foundation {

inline constexpr const char* kSystemClockDidChangeNotification = "NSSystemClockDidChangeNotification";

class SystemClockChangeFeed {
 public:
  // Starts the feed once per process; later calls do nothing. Any thread.
  static void start();
  // Whether the timer is armed and watched.
  static bool isRunning();
};

}  // namespace foundation
