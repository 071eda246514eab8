/*
 * Implements the module's monitor lifecycle, its mouse, modifier and mouse-button handlers, the
 * class-level dispatch entry points and its hand-made registration with the bridge. `create`
 * records each new instance as the weak shared instance that the static dispatchers read.
 * `startObserving` and `stopObserving` post installMonitor and removeMonitor to the main queue,
 * where the nine monitors are added as a group keyed off `_rightClickMonitor`. Handlers reach the
 * module through weak pointers and return the event to pass it on, or nullptr to consume it.
 */
#include "MarquellContextMenuModule.h"

#include <mutex>

#include "platform/dispatch/Queue.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace {

using foundation::Value;

struct SharedInstance {
  std::mutex mutex;
  std::weak_ptr<MarquellContextMenuModule> instance;
};
SharedInstance& sSharedInstance() {
  // Allocated once and never deleted, so the lock and the weak pointer stay usable however late a
  // call comes.
  static auto* shared = new SharedInstance;
  return *shared;
}

// The event's location as a window-content point: origin top left of the
// window's content view.
Value contentPointBody(const ui::Event& event) {
  ui::Point p = event.locationInWindow();
  double h = 0;
  // With no content view the height stays 0 and y becomes the negated window coordinate. Example:
  // a click at window y 100 in a content view 600 pt tall gives y 500.
  if (auto content = event.window()->contentView()) h = content->frame().height();
  return Value::object({{"x", p.x}, {"y", h - p.y}});
}

int bit(uint64_t flags, uint64_t mask) { return (flags & mask) ? 1 : 0; }

}  // namespace

std::shared_ptr<MarquellContextMenuModule> MarquellContextMenuModule::create() {
  auto module = std::make_shared<MarquellContextMenuModule>();
  auto& shared = sSharedInstance();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.instance = module;
  return module;
}

std::shared_ptr<MarquellContextMenuModule> MarquellContextMenuModule::sharedInstance() {
  auto& shared = sSharedInstance();
  std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.instance.lock();
}

MarquellContextMenuModule::~MarquellContextMenuModule() {
  // Every stored token is moved out, and the lambda keeps its own copy of them, so the posted
  // removal still works after this object is gone.
  std::vector<Token> left;
  for (Token* field : monitorFields())
    if (*field) left.push_back(std::move(*field));
  if (left.empty()) return;
  auto remove = [left] {
    for (const auto& token : left) ui::EventMonitor::removeMonitor(token);
  };
  if (dispatch::isMainThread()) {
    remove();
  } else {
    // Monitors are touched on the main thread only, so from any other thread the removal is posted
    // there.
    dispatch::mainQueue()->async(remove);
  }
}

// The same order in which installMonitor assigns them; removeMonitor and the destructor both walk
// this array, so any new monitor field must be added here as well.
std::array<MarquellContextMenuModule::Token*, 9> MarquellContextMenuModule::monitorFields() {
  return {&_rightClickMonitor, &_dragMonitor,     &_mouseUpMonitor,     &_deleteKeyMonitor, &_arrowKeyMonitor,
          &_flagsChangedMonitor, &_shortcutMonitor, &_scrollWheelMonitor, &_mouseNavMonitor};
}

std::vector<std::string> MarquellContextMenuModule::supportedEvents() {
  return {"onRightClick",  "onMouseDragged", "onLeftMouseUp",  "onDeleteKey",      "onArrowKey",
          "onFlagsChanged", "onKeyShortcut", "onScrollWheel",  "onSwipeTrace",     "onMouseNav",
          "onOpenSettings", "onOpenAddAccount", "onWindowHiddenToTray", "onCheckForUpdates"};
}

void MarquellContextMenuModule::startObserving() {
  auto self = std::static_pointer_cast<MarquellContextMenuModule>(shared_from_this());
  // The block holds a strong pointer, so the module lives until the main queue has run the
  // install.
  dispatch::mainQueue()->async([self] { self->installMonitor(); });
}

void MarquellContextMenuModule::stopObserving() {
  auto self = std::static_pointer_cast<MarquellContextMenuModule>(shared_from_this());
  dispatch::mainQueue()->async([self] { self->removeMonitor(); });
}

void MarquellContextMenuModule::installMonitor() {
  // Only the first token is checked because all nine are set together; a second call adds nothing.
  if (_rightClickMonitor) return;
  std::weak_ptr<MarquellContextMenuModule> weak =
      std::static_pointer_cast<MarquellContextMenuModule>(shared_from_this());
  // Each handler lets the event pass untouched once the module is gone.
  auto handler = [weak](auto member) {
    // `member` points to one of the handle methods; the locked pointer keeps the module alive for
    // the length of the call.
    return [weak, member](const std::shared_ptr<ui::Event>& event) -> std::shared_ptr<ui::Event> {
      auto self = weak.lock();
      if (!self) return event;
      return ((*self).*member)(event);
    };
  };
  auto mouse = [weak](const char* name) {
    // The mouse variant passes the name of the JavaScript event to send along with the event.
    return [weak, name](const std::shared_ptr<ui::Event>& event) -> std::shared_ptr<ui::Event> {
      auto self = weak.lock();
      if (!self) return event;
      return self->handleMouseEvent(event, name);
    };
  };
  using M = MarquellContextMenuModule;
  using ui::EventMonitor;
  _rightClickMonitor = EventMonitor::addLocalMonitorForEventsMatchingMask(ui::kEventMaskRightMouseUp, mouse("onRightClick"));
  _dragMonitor = EventMonitor::addLocalMonitorForEventsMatchingMask(ui::kEventMaskLeftMouseDragged, mouse("onMouseDragged"));
  _mouseUpMonitor = EventMonitor::addLocalMonitorForEventsMatchingMask(ui::kEventMaskLeftMouseUp, mouse("onLeftMouseUp"));
  // Delete, arrow and shortcut handling are three separate key-down monitors, each with its own
  // handler and token.
  _deleteKeyMonitor = EventMonitor::addLocalMonitorForEventsMatchingMask(ui::kEventMaskKeyDown, handler(&M::handleDeleteKey));
  _arrowKeyMonitor = EventMonitor::addLocalMonitorForEventsMatchingMask(ui::kEventMaskKeyDown, handler(&M::handleArrowKey));
  _flagsChangedMonitor =
      EventMonitor::addLocalMonitorForEventsMatchingMask(ui::kEventMaskFlagsChanged, handler(&M::handleFlagsChanged));
  _shortcutMonitor = EventMonitor::addLocalMonitorForEventsMatchingMask(ui::kEventMaskKeyDown, handler(&M::handleShortcut));
  _scrollWheelMonitor =
      EventMonitor::addLocalMonitorForEventsMatchingMask(ui::kEventMaskScrollWheel, handler(&M::handleScrollWheel));
  _mouseNavMonitor =
      EventMonitor::addLocalMonitorForEventsMatchingMask(ui::kEventMaskOtherMouseDown, handler(&M::handleMouseNav));
}

void MarquellContextMenuModule::removeMonitor() {
  for (Token* field : monitorFields()) {
    if (!*field) continue;
    ui::EventMonitor::removeMonitor(*field);
    field->reset();
  }
}

std::shared_ptr<ui::Event> MarquellContextMenuModule::handleMouseEvent(const std::shared_ptr<ui::Event>& event,
                                                                       const char* eventName) {
  // An event with no window has no content point to report, so it passes on without a JavaScript
  // event.
  if (!event->window()) return event;
  sendEventWithName(eventName, contentPointBody(*event));
  return event;
}

std::shared_ptr<ui::Event> MarquellContextMenuModule::handleFlagsChanged(const std::shared_ptr<ui::Event>& event) {
  uint64_t flags = event->modifierFlags();
  sendEventWithName("onFlagsChanged", Value::object({{"shift", bit(flags, ui::ModifierFlagShift)},
                                                     {"option", bit(flags, ui::ModifierFlagOption)},
                                                     {"control", bit(flags, ui::ModifierFlagControl)},
                                                     {"command", bit(flags, ui::ModifierFlagCommand)}}));
  return event;
}

std::shared_ptr<ui::Event> MarquellContextMenuModule::handleMouseNav(const std::shared_ptr<ui::Event>& event) {
  int button = event->buttonNumber();
  // Only buttons 3 and 4 count, 3 as back and 4 as forward; any other button passes untouched.
  if (button != 3 && button != 4) return event;
  sendEventWithName("onMouseNav", Value::object({{"button", button == 3 ? "back" : "forward"}}));
  // The back and forward presses are consumed once reported.
  return nullptr;
}

void MarquellContextMenuModule::setBoundChords(std::optional<foundation::Array> chords) {
  // Duplicates collapse in the set. Null gives an empty set, which differs from the none that
  // `_boundChords` holds before the first call.
  std::set<std::string> set;
  if (chords) {
    for (const Value& chord : *chords)
      if (chord.isString()) set.insert(chord.asString());
  }
  auto self = std::static_pointer_cast<MarquellContextMenuModule>(shared_from_this());
  // The set is built on the calling queue and only the assignment is posted, since main-thread
  // handlers read `_boundChords` without a lock.
  dispatch::mainQueue()->async([self, set = std::move(set)]() mutable {
    self->_boundChords = std::move(set);
  });
}

void MarquellContextMenuModule::dispatchShortcutWithKey(const std::string& key, bool cmd, bool shift) {
  // The instance is looked up on each call, so events go to whichever instance was made last, and
  // nowhere once it is freed.
  if (auto module = sharedInstance())
    module->sendEventWithName("onKeyShortcut", Value::object({{"key", key}, {"cmd", cmd}, {"shift", shift}}));
}

void MarquellContextMenuModule::dispatchOpenSettings() {
  if (auto module = sharedInstance()) module->sendEventWithName("onOpenSettings", Value::object());
}

void MarquellContextMenuModule::dispatchOpenAddAccount() {
  if (auto module = sharedInstance()) module->sendEventWithName("onOpenAddAccount", Value::object());
}

void MarquellContextMenuModule::dispatchWindowHiddenToTray() {
  if (auto module = sharedInstance()) module->sendEventWithName("onWindowHiddenToTray", Value::object());
}

void MarquellContextMenuModule::dispatchCheckForUpdates() {
  if (auto module = sharedInstance()) module->sendEventWithName("onCheckForUpdates", Value::object());
}

namespace {
// Registered by hand rather than with RCTModuleRegistrar: the instance must
// become the shared instance as it is made, which needs its shared pointer.
const bool registered = [] {
  rn::RCTModuleClass c;
  c.className = "MarquellContextMenuModule";
  c.requiresMainQueueSetup = true;
  c.isEventEmitter = true;
  // Going through `create` makes the bridge's instance the shared one too.
  c.create = [] { return std::static_pointer_cast<rn::RCTBridgeModule>(MarquellContextMenuModule::create()); };
  c.methods = {rn::RCTMethod("setBoundChords", &MarquellContextMenuModule::setBoundChords)};
  // Adds the event-emitter methods alongside setBoundChords, the only method declared here.
  rn::RCTAddEventEmitterMethods(c);
  rn::RCTRegisterModule(std::move(c));
  // Runs once during static initialisation; only the side effect of registering matters, not the
  // stored value.
  return true;
}();
}  // namespace
