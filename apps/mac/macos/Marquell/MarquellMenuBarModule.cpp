/*
 * Bridges JavaScript calls to the menu bar controller and carries two controller events back to
 * JavaScript. Each command looks up the controller through the application delegate on every call
 * and does nothing when there is none. Events go through a process-wide pending store. The
 * controller's static enqueue call records the event and posts an in-process notification. A
 * listening instance's handler takes that record back and sends the event, and an instance that
 * starts listening replays whatever is still recorded. The store keeps only a click count and an
 * obscured flag, so clicks are replayed one by one while several tile events replay as one.
 */
#include "MarquellMenuBarModule.h"

#include <mutex>

#include "AppDelegate.h"
#include "MenuBarController.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"

namespace {

// The pending store: events raised while no instance listened.
struct PendingStore {
  // Guards both fields; every access holds it only around the field itself, never while events or
  // notifications go out.
  std::mutex lock;
  // Clicks recorded and not yet taken back: each enqueue adds one, and each handled notification
  // or replay removes them.
  int64_t MarquellPendingEmailStatusClickCount = 0;
  // A flag, not a count: several obscured events raised before listening replay as a single event.
  bool MarquellPendingTileObscured = false;
};

PendingStore& pendingStore() {
  // Allocated once and never freed, so the store outlives every module instance; initialisation of
  // the local static is thread-safe.
  static auto* store = new PendingStore;
  return *store;
}

std::shared_ptr<AppDelegate> appDelegate() {
  // Null when the application has no delegate or when its delegate is not an AppDelegate.
  return std::dynamic_pointer_cast<AppDelegate>(ui::Application::shared().delegate());
}

// The application delegate's menu bar controller; null without one.
std::shared_ptr<MenuBarController> controller() {
  auto delegate = appDelegate();
  return delegate ? delegate->menuBarController() : nullptr;
}

void postEmpty(const char* name) {
  foundation::NotificationCenter::defaultCenter().post(name, nullptr, foundation::Value::object());
}

// Registers the module under the JavaScript name "MarquellMenuBar" with main-queue set-up and
// exports the eight methods below by name.
rn::RCTModuleRegistrar<MarquellMenuBarModule> registrar{
    "MarquellMenuBarModule", "MarquellMenuBar", true,
    {rn::RCTMethod("setImminentEventFlag", &MarquellMenuBarModule::setImminentEventFlag),
     rn::RCTMethod("setMenuBarBadgeCount", &MarquellMenuBarModule::setMenuBarBadgeCount),
     rn::RCTMethod("blinkMenuBarBadge", &MarquellMenuBarModule::blinkMenuBarBadge),
     rn::RCTMethod("openPopover", &MarquellMenuBarModule::openPopover),
     rn::RCTMethod("closePopover", &MarquellMenuBarModule::closePopover),
     rn::RCTMethod("openMainWindow", &MarquellMenuBarModule::openMainWindow),
     rn::RCTMethod("quitApp", &MarquellMenuBarModule::quitApp),
     rn::RCTMethod("setCalendarVisible", &MarquellMenuBarModule::setCalendarVisible)}};

}  // namespace

// Drops both notification observers, so a module destroyed while still listening leaves none
// behind.
MarquellMenuBarModule::~MarquellMenuBarModule() { foundation::NotificationCenter::defaultCenter().removeObserver(this); }

std::vector<std::string> MarquellMenuBarModule::supportedEvents() {
  return {MarquellMenuBarEmailStatusClickedNotification, MarquellMenuBarTileObscuredNotification};
}

dispatch::QueuePtr MarquellMenuBarModule::methodQueue() { return dispatch::mainQueue(); }

// ---- JavaScript methods ----

void MarquellMenuBarModule::setImminentEventFlag(bool flag) {
  // As with every command below, a missing controller turns the call into a silent no-op.
  if (auto c = controller()) c->setImminentEventFlag(flag);
}

void MarquellMenuBarModule::setMenuBarBadgeCount(int64_t count) {
  if (auto c = controller()) c->setMenuBarBadgeCount(count);
}

void MarquellMenuBarModule::blinkMenuBarBadge() {
  if (auto c = controller()) c->blinkMenuBarBadge();
}

void MarquellMenuBarModule::openPopover() {
  if (auto c = controller()) c->openPopover();
}

void MarquellMenuBarModule::closePopover() {
  if (auto c = controller()) c->closePopover();
}

void MarquellMenuBarModule::openMainWindow() {
  if (auto delegate = appDelegate()) delegate->openMainWindow();
}

void MarquellMenuBarModule::quitApp() { ui::Application::shared().terminate(); }

void MarquellMenuBarModule::setCalendarVisible(bool visible) {
  if (auto c = controller()) c->setCalendarVisible(visible);
}

// ---- the pending store ----

void MarquellMenuBarModule::enqueueEmailStatusClicked() {
  {
    std::lock_guard<std::mutex> guard(pendingStore().lock);
    // Recorded before the post, so an instance not yet listening finds the click at replay; the
    // locked block ends first, so the lock is not held while observers run.
    pendingStore().MarquellPendingEmailStatusClickCount += 1;
  }
  postEmpty(MarquellMenuBarEmailStatusClickedNotification);
}

void MarquellMenuBarModule::enqueueTileObscured() {
  {
    std::lock_guard<std::mutex> guard(pendingStore().lock);
    // Same order as the click: record under the lock, release it, then post.
    pendingStore().MarquellPendingTileObscured = true;
  }
  postEmpty(MarquellMenuBarTileObscuredNotification);
}

void MarquellMenuBarModule::handleEmailStatusClicked(const foundation::Notification&) {
  {
    std::lock_guard<std::mutex> guard(pendingStore().lock);
    auto& count = pendingStore().MarquellPendingEmailStatusClickCount;
    // Takes back the record its enqueue made (0 becomes 1 on enqueue, then 1 becomes 0 here); it
    // is floored at zero, and the event is sent either way.
    if (count > 0) count -= 1;
  }
  sendEventWithName(MarquellMenuBarEmailStatusClickedNotification, foundation::Value::object());
}

void MarquellMenuBarModule::handleTileObscured(const foundation::Notification&) {
  {
    std::lock_guard<std::mutex> guard(pendingStore().lock);
    pendingStore().MarquellPendingTileObscured = false;
  }
  sendEventWithName(MarquellMenuBarTileObscuredNotification, foundation::Value::object());
}

void MarquellMenuBarModule::startObserving() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  // The observers hold only a weak reference, so a notification that arrives after the module is
  // freed is dropped instead of calling into it.
  std::weak_ptr<rn::RCTBridgeModule> weak = weak_from_this();
  // Turns a member handler into an observer callback that locks the weak reference and, if the
  // module still exists, calls the handler on it.
  auto forward = [weak](void (MarquellMenuBarModule::*handler)(const foundation::Notification&)) {
    return [weak, handler](const foundation::Notification& note) {
      if (auto self = std::static_pointer_cast<MarquellMenuBarModule>(weak.lock())) (self.get()->*handler)(note);
    };
  };
  // Observers are added before the store is drained; both steps and every enqueue run on the main
  // thread, so no event can fall between them.
  center.addObserver(this, MarquellMenuBarEmailStatusClickedNotification, nullptr,
                     forward(&MarquellMenuBarModule::handleEmailStatusClicked));
  center.addObserver(this, MarquellMenuBarTileObscuredNotification, nullptr,
                     forward(&MarquellMenuBarModule::handleTileObscured));

  int64_t clicks = 0;
  bool obscured = false;
  {
    std::lock_guard<std::mutex> guard(pendingStore().lock);
    // Takes and clears both fields in one locked step, so each recorded event is replayed only
    // once, and sending waits until the lock is released.
    clicks = std::exchange(pendingStore().MarquellPendingEmailStatusClickCount, 0);
    obscured = std::exchange(pendingStore().MarquellPendingTileObscured, false);
  }
  // Example: three clicks recorded before listening produce three click events here, then at most
  // one obscured event.
  for (int64_t i = 0; i < clicks; ++i)
    sendEventWithName(MarquellMenuBarEmailStatusClickedNotification, foundation::Value::object());
  if (obscured) sendEventWithName(MarquellMenuBarTileObscuredNotification, foundation::Value::object());
}

void MarquellMenuBarModule::stopObserving() { foundation::NotificationCenter::defaultCenter().removeObserver(this); }

// ---- for tests ----

int64_t MarquellMenuBarModule::pendingEmailStatusClickCount() {
  // Read under the lock, like every other access to the store.
  std::lock_guard<std::mutex> guard(pendingStore().lock);
  return pendingStore().MarquellPendingEmailStatusClickCount;
}

bool MarquellMenuBarModule::pendingTileObscured() {
  std::lock_guard<std::mutex> guard(pendingStore().lock);
  return pendingStore().MarquellPendingTileObscured;
}

void MarquellMenuBarModule::resetPendingForTesting() {
  std::lock_guard<std::mutex> guard(pendingStore().lock);
  pendingStore().MarquellPendingEmailStatusClickCount = 0;
  pendingStore().MarquellPendingTileObscured = false;
}
