/*
 * Reports system sleep, wake, default-route reachability and application termination to JavaScript
 * as "onPowerEvent" bodies, and runs the native side of a termination barrier. A host calls
 * beginGracefulShutdownWithCompletion, which stores the completion in the process-wide state and,
 * on the next main-queue turn, has the active instance send "terminate". JavaScript answers
 * through notifyGracefulShutdownComplete, which runs the stored completion on the main queue. Each
 * instance made by create becomes the active one, registers its workspace and application
 * observers through a weak pointer, and schedules a reachability target whose callback holds the
 * instance strongly until stopReachability clears it.
 */
#include "MarquellPowerModule.h"

#include <netinet/in.h>

#include <cstring>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Workspace.h"

using foundation::Value;

namespace {

// The process-wide state of the barrier's JavaScript half. Main thread only.
struct PowerProcessState {
  // Set by initialize to the newest instance; beginGracefulShutdownWithCompletion reads it to find
  // the instance that sends the terminate event.
  std::shared_ptr<MarquellPowerModule> _activeInstance;
  // Taken and cleared by finishGracefulShutdown, so a second or late notify finds it empty and
  // runs nothing.
  MarquellPowerModule::Completion _shutdownCompletion;
  // Lets the will-terminate notification and the barrier together send at most one "terminate"
  // until beginGracefulShutdownWithCompletion re-arms it.
  bool _terminateEventSent = false;
};

PowerProcessState& processState() {
  // Never destroyed: the active instance lives until the process ends.
  static auto* state = new PowerProcessState;
  return *state;
}

// Static object whose constructor registers the module with the bridge at load time: main-queue
// set-up, event-emitter methods, and notifyGracefulShutdownComplete as the one exported method.
// Instances come from create, so each is initialised before use.
struct Registration {
  Registration() {
    rn::RCTModuleClass moduleClass;
    moduleClass.className = "MarquellPowerModule";
    moduleClass.moduleName = "";
    moduleClass.requiresMainQueueSetup = true;
    moduleClass.isEventEmitter = true;
    moduleClass.create = [] { return std::static_pointer_cast<rn::RCTBridgeModule>(MarquellPowerModule::create()); };
    moduleClass.methods = {
        rn::RCTMethod("notifyGracefulShutdownComplete", &MarquellPowerModule::notifyGracefulShutdownComplete)};
    rn::RCTAddEventEmitterMethods(moduleClass);
    rn::RCTRegisterModule(std::move(moduleClass));
  }
} registration;

// Runs a notification handler on the main thread, where the module's state lives.
void onMainThread(std::function<void()> step) {
  // Runs inline when already on the main thread, so a notification posted there is handled without
  // waiting a turn.
  if (dispatch::isMainThread()) {
    step();
  } else {
    dispatch::mainQueue()->async(std::move(step));
  }
}

}  // namespace

// initialize calls shared_from_this, which works only once a shared_ptr owns the object; that is
// why construction and initialisation are two steps.
std::shared_ptr<MarquellPowerModule> MarquellPowerModule::create() {
  auto module = std::make_shared<MarquellPowerModule>();
  module->initialize();
  return module;
}

MarquellPowerModule::MarquellPowerModule() = default;

// Both observer registrations are removed before the members are destroyed; stopReachability
// returns at once when reachability_ is already null.
MarquellPowerModule::~MarquellPowerModule() {
  ui::Workspace::shared().notificationCenter().removeObserver(this);
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  stopReachability();
}

void MarquellPowerModule::initialize() {
  // Replacing the earlier instance releases it; its observers and monitoring go on.
  processState()._activeInstance = std::static_pointer_cast<MarquellPowerModule>(shared_from_this());
  startWorkspaceObservers();
  startReachability();
}

std::shared_ptr<MarquellPowerModule> MarquellPowerModule::activeInstance() { return processState()._activeInstance; }

// ---- termination barrier ----

void MarquellPowerModule::notifyGracefulShutdownComplete() {
  // Posted rather than run here, because this is entered on the module queue and the barrier state
  // is touched on the main thread only.
  dispatch::mainQueue()->async([] { finishGracefulShutdown(); });
}

void MarquellPowerModule::beginGracefulShutdownWithCompletion(Completion completion) {
  PowerProcessState& state = processState();
  // Replaces any completion still waiting, which then never runs.
  state._shutdownCompletion = std::move(completion);
  state._terminateEventSent = false;
  // Deferred to the next turn so the caller returns first; the active instance is looked up at
  // that point, not now.
  dispatch::mainQueue()->async([] {
    if (auto active = processState()._activeInstance) {
      active->sendTerminateEventIfNeeded();
    } else {
      // JavaScript never made the module: nobody to wait for.
      finishGracefulShutdown();
    }
  });
}

void MarquellPowerModule::finishGracefulShutdown() {
  // Moved out before the call, so a completion that starts another barrier or re-enters this
  // method finds an empty slot instead of running twice.
  Completion completion = std::move(processState()._shutdownCompletion);
  // A moved-from std::function is valid but unspecified, so the slot is nulled explicitly.
  processState()._shutdownCompletion = nullptr;
  if (completion) completion();
}

void MarquellPowerModule::sendTerminateEventIfNeeded() {
  PowerProcessState& state = processState();
  if (state._terminateEventSent) return;
  state._terminateEventSent = true;
  sendPowerEvent(Value::object({{"kind", "terminate"}}));
}

// ---- workspace and application ----

void MarquellPowerModule::startWorkspaceObservers() {
  // The centres hold the instance weakly, as observers are not owned by them.
  std::weak_ptr<MarquellPowerModule> weak = std::static_pointer_cast<MarquellPowerModule>(shared_from_this());
  // Wraps a member handler: the centre's callback keeps only the weak pointer and hops to the main
  // thread, where a handler for an instance already destroyed is skipped.
  auto observe = [weak](void (MarquellPowerModule::*handler)(const foundation::Notification&)) {
    return [weak, handler](const foundation::Notification& note) {
      onMainThread([weak, handler, note] {
        if (auto self = weak.lock()) ((*self).*handler)(note);
      });
    };
  };
  auto& workspace = ui::Workspace::shared().notificationCenter();
  workspace.addObserver(this, ui::kWorkspaceWillSleepNotification, nullptr,
                        observe(&MarquellPowerModule::workspaceWillSleep));
  workspace.addObserver(this, ui::kWorkspaceDidWakeNotification, nullptr,
                        observe(&MarquellPowerModule::workspaceDidWake));
  foundation::NotificationCenter::defaultCenter().addObserver(this, ui::kApplicationWillTerminateNotification, nullptr,
                                                              observe(&MarquellPowerModule::appWillTerminate));
}

void MarquellPowerModule::workspaceWillSleep(const foundation::Notification&) {
  // Read by workspaceDidWake to compute offlineMs.
  lastSuspendAt_ = dispatch::wallNow();
  sendPowerEvent(Value::object({{"kind", "suspend"}}));
}

void MarquellPowerModule::workspaceDidWake(const foundation::Notification&) {
  // A wake with no recorded sleep reports offlineMs 0. Fractional milliseconds are truncated:
  // 2.5004 s gives 2500.
  int64_t offlineMs = 0;
  if (lastSuspendAt_) {
    double seconds = std::chrono::duration<double>(dispatch::wallNow() - *lastSuspendAt_).count();
    offlineMs = static_cast<int64_t>(seconds * 1000.0);
  }
  sendPowerEvent(Value::object({{"kind", "resume"}, {"offlineMs", static_cast<long long>(offlineMs)}}));
}

void MarquellPowerModule::appWillTerminate(const foundation::Notification&) { sendTerminateEventIfNeeded(); }

void MarquellPowerModule::sendPowerEvent(Value body) { sendEventWithName("onPowerEvent", body); }

// ---- reachability ----

void MarquellPowerModule::startReachability() {
  // Wildcard IPv4 address with port 0, the target used for the default route.
  sockaddr_in any;
  std::memset(&any, 0, sizeof any);
  any.sin_family = AF_INET;
  any.sin_port = 0;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  reachability_ = net::Reachability::createWithAddress(reinterpret_cast<sockaddr*>(&any), sizeof any);
  // Without a target, reachable_ stays false and isMonitoringReachability answers false.
  if (!reachability_) return;

  // The target holds the instance through its callback for as long as monitoring runs.
  auto self = std::static_pointer_cast<MarquellPowerModule>(shared_from_this());
  // self is captured strongly; stopReachability is what lets it go.
  if (!reachability_->setCallback([self](net::Reachability& target, net::ReachabilityFlags flags) {
        ReachabilityCallback(target, flags, self);
      })) {
    stopReachability();
    return;
  }
  if (!reachability_->scheduleWithMainRunLoop()) {
    stopReachability();
    return;
  }
  net::ReachabilityFlags flags = 0;
  // A failed read counts as reachable; the first value sends nothing.
  reachable_.store(reachability_->getFlags(flags) ? (flags & net::kReachabilityFlagsReachable) != 0 : true);
}

void MarquellPowerModule::stopReachability() {
  if (!reachability_) return;
  // Moved into a local so reachability_ is already null, and the target itself stays alive, when
  // setCallback(nullptr) may destroy this instance.
  std::shared_ptr<net::Reachability> target = std::move(reachability_);
  reachability_ = nullptr;
  target->unscheduleFromMainRunLoop();
  // Dropping the callback lets go of this instance, which may end it here:
  // nothing of the instance is touched after this line.
  target->setCallback(nullptr);
}

// Comparing with the stored bit means repeated flags with unchanged reachability send nothing. The
// new value is stored at once, so a later callback compares against it even before the posted
// event is sent.
void ReachabilityCallback(net::Reachability&, net::ReachabilityFlags flags,
                          const std::shared_ptr<MarquellPowerModule>& module) {
  bool nowReachable = (flags & net::kReachabilityFlagsReachable) != 0;
  if (nowReachable == module->reachable_.load()) return;
  module->reachable_.store(nowReachable);
  // A copy for the posted block, since the caller's reference need not outlive this call.
  std::shared_ptr<MarquellPowerModule> held = module;
  dispatch::mainQueue()->async([held, nowReachable] {
    held->sendPowerEvent(Value::object({{"kind", nowReachable ? "online" : "offline"}}));
  });
}

// ---- tests ----

void MarquellPowerModule::tearDownForTesting() {
  ui::Workspace::shared().notificationCenter().removeObserver(this);
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  stopReachability();
}

void MarquellPowerModule::resetForTesting() {
  PowerProcessState& state = processState();
  // Moved out before teardown so the process state is already clear, and the local keeps the
  // instance alive while tearDownForTesting drops its reachability callback.
  std::shared_ptr<MarquellPowerModule> active = std::move(state._activeInstance);
  state._activeInstance = nullptr;
  state._shutdownCompletion = nullptr;
  state._terminateEventSent = false;
  if (active) active->tearDownForTesting();
}
