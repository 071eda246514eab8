#pragma once
// The Apple-event manager: handlers by event class and id, and the event
// being handled (the current Apple event). During the launch callback the
// current event is the launch event, which carries keyAELaunchedAsLogInItem
// true for a launch as a login item. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/ui/AppleEvent.h"

namespace ui {

inline constexpr uint32_t kCoreEventClass = fourCharCode("aevt");
inline constexpr uint32_t kAEOpenApplication = fourCharCode("oapp");

class AppleEventManager {
 public:
  using Handler = std::function<void(const AppleEvent& event, AppleEvent* reply)>;

  static AppleEventManager& shared();

  // Replaces any handler for the pair.
  void setEventHandler(uint32_t eventClass, uint32_t eventID, Handler handler);
  void removeEventHandler(uint32_t eventClass, uint32_t eventID);
  bool hasEventHandler(uint32_t eventClass, uint32_t eventID) const;

  // The event being handled, or none outside a handler.
  const AppleEvent* currentAppleEvent() const { return current_ ? &*current_ : nullptr; }

  // Hands `event` to its handler with the event current for the call;
  // answers false when no handler is registered (the event is dropped).
  bool dispatch(const AppleEvent& event);
  // Makes `event` current while `body` runs (used for the launch event).
  void runWithCurrentEvent(const AppleEvent& event, const std::function<void()>& body);

  // A URL-open event ('GURL'/'GURL') with the URL as its direct parameter.
  static AppleEvent urlEvent(const std::string& url);
  // The open-application event of a launch, with 'lgit' set as given.
  static AppleEvent launchEvent(bool launchedAsLoginItem);

  void removeAllHandlersForTesting() { handlers_.clear(); }

 private:
  std::map<std::pair<uint32_t, uint32_t>, Handler> handlers_;
  std::optional<AppleEvent> current_;
};

}  // namespace ui
