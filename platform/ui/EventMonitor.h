#pragma once
// Event monitors. A local monitor sees the application's own events, on the
// main thread, before menus and windows do (Application::sendEvent); its
// handler returns the event to let it go on, or nullptr to consume it, which
// ends the event's dispatch. A global monitor sees only events sent to other
// applications (fed here by deliverEventOfOtherApplication) and cannot change
// them. Monitors of either kind are called in the order they were added.
// Main thread only.
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Event.h"

namespace ui {

class EventMonitor {
 public:
  using LocalHandler = std::function<std::shared_ptr<Event>(const std::shared_ptr<Event>&)>;
  using GlobalHandler = std::function<void(const std::shared_ptr<Event>&)>;
  // The opaque token that adding a monitor returns and removing takes back.
  using Token = std::shared_ptr<EventMonitor>;

  static Token addLocalMonitorForEventsMatchingMask(EventMask mask, LocalHandler handler);
  static Token addGlobalMonitorForEventsMatchingMask(EventMask mask, GlobalHandler handler);
  // Removing a token twice, or a null token, does nothing. A monitor removed
  // while an event is being dispatched is not called for that event any more.
  static void removeMonitor(const Token& token);

  // Runs the local monitors matching `event` in installation order; answers
  // the event that goes on, or nullptr when a monitor consumed it.
  static std::shared_ptr<Event> dispatchToLocalMonitors(std::shared_ptr<Event> event);
  // An event that went to another application: the global monitors see it.
  static void deliverEventOfOtherApplication(const std::shared_ptr<Event>& event);

  static size_t localMonitorCount();
  static size_t globalMonitorCount();
  // Drops every monitor. For tests.
  static void removeAllMonitorsForTesting();

  EventMask mask() const { return mask_; }
  bool isLocal() const { return local_; }
  bool isInstalled() const { return installed_; }

  EventMonitor(EventMask mask, bool local, LocalHandler local_handler, GlobalHandler global_handler);

 private:
  EventMask mask_;
  bool local_;
  bool installed_ = true;
  LocalHandler localHandler_;
  GlobalHandler globalHandler_;
};

}  // namespace ui
