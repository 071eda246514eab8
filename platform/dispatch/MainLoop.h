#pragma once
// The main run loop: runs on the main thread, drains the main queue and fires
// main-loop timers (which reach it through the main queue).
#include <functional>

#include "platform/dispatch/Queue.h"

namespace dispatch {

class MainLoop {
 public:
  // Runs until stop(); returns the code given to stop().
  static int run();
  // Asks run() to return after the block now running. Any thread.
  static void stop(int code = 0);
  // Runs every block that is ready on the main queue, including those that
  // running blocks add, until none is left. Main thread only; for tests and
  // for code that must settle the main queue before going on.
  static size_t runUntilIdle();
  // Runs the main loop until `done` answers true or `timeoutSeconds` of real
  // time pass; answers `done()`. For tests that wait on real I/O.
  static bool runUntil(const std::function<bool()>& done, double timeoutSeconds = 10.0);
};

}  // namespace dispatch
