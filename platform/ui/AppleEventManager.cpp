/*
 * Keeps one handler per (event class, event id) pair and the event currently being handled, and
 * builds the URL and launch events. dispatch runs the handler inside runWithCurrentEvent, so
 * currentAppleEvent returns the dispatched event for exactly that call.
 */
#include "platform/ui/AppleEventManager.h"

namespace ui {

AppleEventManager& AppleEventManager::shared() {
  // Allocated and never deleted, so the manager stays valid during static destruction.
  static auto* manager = new AppleEventManager;
  return *manager;
}

void AppleEventManager::setEventHandler(uint32_t eventClass, uint32_t eventID, Handler handler) {
  // An empty handler removes the pair instead of storing an uncallable entry.
  if (!handler) {
    removeEventHandler(eventClass, eventID);
    return;
  }
  handlers_[{eventClass, eventID}] = std::move(handler);
}

void AppleEventManager::removeEventHandler(uint32_t eventClass, uint32_t eventID) {
  handlers_.erase({eventClass, eventID});
}

bool AppleEventManager::hasEventHandler(uint32_t eventClass, uint32_t eventID) const {
  return handlers_.count({eventClass, eventID}) != 0;
}

bool AppleEventManager::dispatch(const AppleEvent& event) {
  auto it = handlers_.find({event.eventClass, event.eventID});
  if (it == handlers_.end()) return false;
  // A copy: the handler may replace itself.
  Handler handler = it->second;
  // The reply is filled by the handler and dropped when dispatch returns.
  AppleEvent reply;
  runWithCurrentEvent(event, [&] { handler(event, &reply); });
  return true;
}

void AppleEventManager::runWithCurrentEvent(const AppleEvent& event, const std::function<void()>& body) {
  // The previous current event is restored afterwards, so nested dispatches each see their own
  // event, and outside any handler there is none.
  auto saved = std::move(current_);
  current_ = event;
  body();
  current_ = std::move(saved);
}

AppleEvent AppleEventManager::urlEvent(const std::string& url) {
  AppleEvent e;
  e.eventClass = kInternetEventClass;
  e.eventID = kAEGetURL;
  e.params[keyDirectObject] = foundation::Value(url);
  return e;
}

AppleEvent AppleEventManager::launchEvent(bool launchedAsLoginItem) {
  AppleEvent e;
  e.eventClass = kCoreEventClass;
  e.eventID = kAEOpenApplication;
  if (launchedAsLoginItem) e.params[keyAELaunchedAsLogInItem] = foundation::Value(true);
  return e;
}

}  // namespace ui
