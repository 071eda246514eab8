#pragma once
// The power module: tells JavaScript about system sleep and wake, the
// reachability of the default route and the application's termination, all as
// "onPowerEvent", and carries JavaScript's half of the termination barrier.
//
// Threading: made on the main queue (main-queue set-up); its observers, its
// reachability target and every class-level entry point run on the main
// thread. notifyGracefulShutdownComplete is entered on the shared module queue
// and only hands work to the main queue. The process-wide state
// (_activeInstance, _shutdownCompletion, _terminateEventSent) is used on the
// main thread only and takes no lock.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/Reachability.h"
#include "reactnative/RCTEventEmitter.h"

class MarquellPowerModule;
// The reachability target's callback (main thread): stores a changed reachable
// bit at once and sends "online" or "offline" on a later turn of the main
// queue. The target holds `module` through this callback while monitoring runs.
void ReachabilityCallback(net::Reachability& target, net::ReachabilityFlags flags,
                          const std::shared_ptr<MarquellPowerModule>& module);

class MarquellPowerModule : public rn::RCTEventEmitter {
 public:
  using Completion = std::function<void()>;

  // Makes an instance and initialises it: it becomes _activeInstance, observes
  // the workspace and the application, and starts reachability monitoring.
  // The host makes instances through this. Main thread.
  static std::shared_ptr<MarquellPowerModule> create();

  MarquellPowerModule();
  ~MarquellPowerModule() override;

  std::vector<std::string> supportedEvents() override { return {"onPowerEvent"}; }

  // Exported: JavaScript has finished shutting down.
  void notifyGracefulShutdownComplete();

  // The barrier's entry: stores `completion` (an empty one clears what is
  // stored), re-arms the terminate event, and on the next turn of the main
  // queue asks the active instance to send it, or completes at once when no
  // instance exists. Main thread.
  static void beginGracefulShutdownWithCompletion(Completion completion);
  // Runs and clears the stored completion, at most once. Main thread.
  static void finishGracefulShutdown();

  void sendTerminateEventIfNeeded();
  void startWorkspaceObservers();
  void startReachability();
  void stopReachability();

  void workspaceWillSleep(const foundation::Notification& note);
  void workspaceDidWake(const foundation::Notification& note);
  void appWillTerminate(const foundation::Notification& note);

  // Last known reachability of the default route; false until monitoring reads it.
  bool reachable() const { return reachable_.load(); }
  bool isMonitoringReachability() const { return reachability_ != nullptr; }

  // The most recently initialised instance, or null.
  static std::shared_ptr<MarquellPowerModule> activeInstance();

  // Stops the instance's observers and monitoring, which also frees it from
  // its reachability target. For tests, which outlive many instances.
  void tearDownForTesting();
  // Tears down the active instance and clears the process-wide state. For tests.
  static void resetForTesting();

 private:
  friend void ReachabilityCallback(net::Reachability&, net::ReachabilityFlags,
                                   const std::shared_ptr<MarquellPowerModule>&);
  void initialize();
  void sendPowerEvent(foundation::Value body);

  std::atomic<bool> reachable_{false};
  // Main thread.
  std::optional<dispatch::WallTime> lastSuspendAt_;
  // Main thread. While set, its callback holds this instance.
  std::shared_ptr<net::Reachability> reachability_;
};
