/*
 * The process-wide application: it runs the launch callback and the main loop, and drives
 * termination through the delegate's answer and the instance's accepting flag. It tracks windows
 * through weak pointers, with a key and a main window. Events pass through local monitors, then
 * the main menu's key equivalents, then their window or the key window. Actions go to the key
 * window's responders and delegate, then the main window's, then the application, then its
 * delegate. terminating_ and awaitingReply_ keep termination from starting twice and match a reply
 * to a pending Later.
 */
#include "platform/ui/Application.h"

#include <algorithm>
#include <utility>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/AppleEventManager.h"
#include "platform/ui/ApplicationInstance.h"
#include "platform/ui/EventMonitor.h"
#include "platform/ui/Image.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Window.h"

namespace ui {

Application& Application::shared() {
  // Allocated and never deleted, so the shared object outlives static destruction.
  static auto* app = new Application;
  return *app;
}

void Application::finishLaunching() {
  // The launch callback runs with the launch event current, as a login-item
  // launch is told by its parameter.
  AppleEventManager::shared().runWithCurrentEvent(AppleEventManager::launchEvent(launchedAsLoginItem_), [this] {
    foundation::Notification launch{kApplicationDidFinishLaunchingNotification, this, {}};
    if (delegate_) delegate_->applicationDidFinishLaunching(launch);
  });
  // Observers get the notification after the delegate's callback, once the launch event is no
  // longer current.
  foundation::NotificationCenter::defaultCenter().post(kApplicationDidFinishLaunchingNotification, this);
}

int Application::run() {
  finishLaunching();
  // Returns the main loop's exit code, which is 0 when finishTermination stops it.
  return dispatch::MainLoop::run();
}

void Application::terminate() {
  if (terminating_) return;
  // From here a later start waits for this process to go instead of
  // handing it what it would no longer see.
  ApplicationInstance::shared().setAccepting(false);
  // Without a delegate, the application terminates at once.
  TerminateReply reply = delegate_ ? delegate_->applicationShouldTerminate() : TerminateReply::Now;
  switch (reply) {
    case TerminateReply::Now: finishTermination(); break;
    // Cancel reopens the instance to later starts.
    case TerminateReply::Cancel: ApplicationInstance::shared().setAccepting(true); break;
    // Later leaves accepting off until replyToApplicationShouldTerminate arrives.
    case TerminateReply::Later: awaitingReply_ = true; break;
  }
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate) {
  // A reply with no pending Later is ignored.
  if (!awaitingReply_) return;
  awaitingReply_ = false;
  if (shouldTerminate)
    finishTermination();
  else
    ApplicationInstance::shared().setAccepting(true);
}

void Application::finishTermination() {
  // Set before posting, so observers that close windows or call terminate do not start termination
  // again.
  terminating_ = true;
  foundation::NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification, this);
  dispatch::MainLoop::stop(0);
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
  // windows_ holds weak pointers; windows already released are skipped.
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& w : windows_)
    if (auto s = w.lock()) out.push_back(s);
  return out;
}

void Application::addWindow(const std::shared_ptr<Window>& window) {
  // Expired entries are pruned on each add, and a window already listed is not added twice.
  std::erase_if(windows_, [](const std::weak_ptr<Window>& w) { return w.expired(); });
  for (const auto& w : windows_)
    if (w.lock() == window) return;
  windows_.push_back(window);
}

void Application::windowDidBecomeKey(const std::shared_ptr<Window>& window) {
  // The key window also becomes the main window.
  keyWindow_ = window;
  mainWindow_ = window;
}

void Application::windowDidOrderOut(Window& window) {
  // Compared by address, since only a reference is given; a pointer is cleared only if it held
  // this window.
  if (keyWindow_.lock().get() == &window) keyWindow_.reset();
  if (mainWindow_.lock().get() == &window) mainWindow_.reset();
}

void Application::windowDidClose(Window&) {
  if (!delegate_ || terminating_) return;
  // Termination is asked for only when no visible window remains and the delegate agrees.
  for (const auto& w : windows())
    if (w->isVisible()) return;
  if (delegate_->applicationShouldTerminateAfterLastWindowClosed()) terminate();
}

void Application::activateIgnoringOtherApps(bool) {
  // Posts only on a change; the argument is unused.
  if (active_) return;
  active_ = true;
  foundation::NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification, this);
}

void Application::deactivate() {
  if (!active_) return;
  active_ = false;
  foundation::NotificationCenter::defaultCenter().post(kApplicationDidResignActiveNotification, this);
}

bool Application::reopen() {
  bool visible = false;
  for (const auto& w : windows()) visible = visible || w->isVisible();
  // Without a delegate, reopen is always handled.
  return delegate_ ? delegate_->applicationShouldHandleReopen(visible) : true;
}

bool Application::sendEvent(std::shared_ptr<Event> event) {
  // Restored afterwards, so an event sent while another is dispatched nests.
  struct CurrentEvent {
    std::shared_ptr<Event>& slot;
    std::shared_ptr<Event> saved;
    ~CurrentEvent() { slot = std::move(saved); }
  } current{currentEvent_, std::exchange(currentEvent_, event)};
  // A monitor may replace the event or swallow it by returning null, and a swallowed event is not
  // delivered.
  event = EventMonitor::dispatchToLocalMonitors(std::move(event));
  if (!event) return false;
  // Only a key-down with Command or Control tries menu key equivalents. One the menu handles
  // returns false and reaches no window.
  if (event->type() == EventType::KeyDown && (event->modifierFlags() & (ModifierFlagCommand | ModifierFlagControl))) {
    // Keep the menu alive while its action runs, even if the action replaces it.
    if (auto menu = mainMenu_; menu && menu->performKeyEquivalent(event)) return false;
  }
  auto window = event->window();
  // A key event without a window goes to the key window.
  if (!window && event->isKeyEvent()) window = keyWindow();
  if (!window) return false;
  window->sendEvent(event);
  return true;
}

ActionTarget* Application::targetForAction(const std::string& action) const {
  if (action.empty()) return nullptr;
  auto walk = [&](const std::shared_ptr<Window>& w) -> ActionTarget* {
    if (!w) return nullptr;
    // The responder chain is walked from the first responder, then the window's delegate if it is
    // an ActionTarget.
    for (auto r = w->firstResponder(); r; r = r->nextResponder())
      if (r->respondsToAction(action)) return r.get();
    if (auto* d = dynamic_cast<ActionTarget*>(w->delegate().get()); d && d->respondsToAction(action)) return d;
    return nullptr;
  };
  if (auto* t = walk(keyWindow())) return t;
  // The main window is searched only when it differs from the key window, so no window is asked
  // twice.
  if (mainWindow() != keyWindow())
    if (auto* t = walk(mainWindow())) return t;
  // The method is const but returns a mutable target, hence the const_cast.
  if (respondsToAction(action)) return const_cast<Application*>(this);
  if (auto* d = dynamic_cast<ActionTarget*>(delegate_.get()); d && d->respondsToAction(action)) return d;
  return nullptr;
}

bool Application::sendAction(const std::string& action, const std::shared_ptr<ActionTarget>& target,
                             ActionSender* sender) {
  if (action.empty()) return false;
  // An explicit target gets the action alone, with no fallback.
  if (target) return target->performAction(action, sender);
  // Keep the windows and the delegate alive while the action runs.
  auto key = keyWindow(), main = mainWindow();
  auto delegate = delegate_;
  auto tryWindow = [&](const std::shared_ptr<Window>& w) {
    if (!w) return false;
    if (w->firstResponder()->tryToPerform(action, sender)) return true;
    auto d = std::dynamic_pointer_cast<ActionTarget>(w->delegate());
    return d && d->performAction(action, sender);
  };
  if (tryWindow(key)) return true;
  if (main != key && tryWindow(main)) return true;
  if (performAction(action, sender)) return true;
  auto d = std::dynamic_pointer_cast<ActionTarget>(delegate);
  return d && d->performAction(action, sender);
}

std::optional<std::string> Application::applicationIconPath() const {
  auto& bundle = foundation::Bundle::main();
  std::string icon = bundle.objectForInfoDictionaryKey("CFBundleIconFile");
  // Only a plain file name under Resources: a name from the bundle's
  // Info.json never walks out of the bundle.
  if (icon.empty() || icon.find('/') != std::string::npos || icon == "." || icon == "..") return std::nullopt;
  std::string name = icon, type = "png";
  auto dot = icon.rfind('.');
  // "icon.png" gives name "icon" and type "png". "icon" keeps type "png". ".hidden", whose dot is
  // first, is used whole with type "png".
  if (dot != std::string::npos && dot > 0) name = icon.substr(0, dot), type = icon.substr(dot + 1);
  return bundle.pathForResource(name, type);
}

// "terminate:" is the only action the application itself answers.
bool Application::respondsToAction(const std::string& action) const { return action == "terminate:"; }

bool Application::performAction(const std::string& action, ActionSender*) {
  if (action != "terminate:") return false;
  terminate();
  return true;
}

std::shared_ptr<Image> Application::applicationIconImage() const {
  auto path = applicationIconPath();
  // No icon path means no image.
  return path ? Image::imageWithContentsOfFile(*path) : nullptr;
}

void Application::resetForTesting() {
  delegate_.reset();
  windows_.clear();
  keyWindow_.reset();
  mainWindow_.reset();
  mainMenu_.reset();
  windowsMenu_.reset();
  dockTile_ = DockTile();
  active_ = false;
  launchedAsLoginItem_ = false;
  awaitingReply_ = false;
  // Accepting is turned back on before terminating_ is cleared, returning to the state of a fresh
  // launch.
  ApplicationInstance::shared().setAccepting(true);
  terminating_ = false;
}

}  // namespace ui
