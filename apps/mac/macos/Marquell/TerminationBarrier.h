#pragma once
// The termination barrier: the first terminate request of the process is
// answered "later"; JavaScript is asked through the power module to finish its
// work, and the application is let terminate once JavaScript reports
// completion, but never sooner than 0.3 s and never later than 5.5 s after the
// request. Every step goes to the shutdown journal, and only an orderly
// completion records the session state "clean".
//
// Threading: main thread only. The request, the completion (run from the main
// queue by the power module), the delayed reply and the cap all run on the
// main thread, so the barrier's state takes no lock. Its timers read the
// current clock of the dispatch layer (the manual clock in tests).
#include "platform/dispatch/Clock.h"
#include "platform/ui/Application.h"
#include "reactnative/RCTBridge.h"

class TerminationBarrier {
 public:
  // The least and the most time between the request and the reply.
  static constexpr dispatch::Nanos kMinimumWait{300'000'000};
  static constexpr dispatch::Nanos kHardCap{5'500'000'000};

  // The application delegate's answer to a terminate request. The first
  // request of the process starts the barrier and answers Later (the reply
  // goes to the shared application); every later one answers Now at once.
  // `bridge` is invalidated first when the host runs with one.
  static ui::TerminateReply applicationShouldTerminate(rn::RCTBridge* bridge);

  // Whether a terminate request has started the barrier in this process.
  static bool didStartDrain();

  // Forgets that the barrier started. For tests, which run many barriers in
  // one process; a barrier still waiting keeps its own state.
  static void resetForTesting();
};
