#pragma once
// The shared application: its delegate, main menu and windows menu, windows
// (key and main), activation, event dispatch, reopen, the Dock tile, the
// application icon, and termination that asks the delegate first.
// Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/DockTile.h"
#include "platform/ui/Event.h"
#include "platform/ui/Responder.h"

namespace ui {

class Window;
class Menu;
class Image;

enum class TerminateReply { Cancel = 0, Now = 1, Later = 2 };

// Notification names posted on the default notification centre with the
// application as object.
inline constexpr const char* kApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";
inline constexpr const char* kApplicationDidFinishLaunchingNotification = "NSApplicationDidFinishLaunchingNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationDidResignActiveNotification = "NSApplicationDidResignActiveNotification";
inline constexpr const char* kApplicationDidChangeScreenParametersNotification =
    "NSApplicationDidChangeScreenParametersNotification";

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching(const foundation::Notification& note) {}
  virtual TerminateReply applicationShouldTerminate() { return TerminateReply::Now; }
  virtual bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
  // A reopen (a click on the Dock icon); `hasVisibleWindows` tells whether a
  // window is on screen.
  virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) { return true; }
};

class Application : public Responder {
 public:
  static Application& shared();

  std::string className() const override { return "NSApplication"; }

  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

  // Delivers the launch to the delegate, with the launch event as the current
  // Apple event, and runs the main loop until the application terminates;
  // answers the exit status.
  int run();
  // The launch event's login-item flag; set before run (by the process entry
  // or a test).
  void setLaunchedAsLoginItem(bool value) { launchedAsLoginItem_ = value; }
  // Delivers the launch to the delegate and posts did-finish-launching
  // without running the main loop. For tests.
  void finishLaunching();

  // Asks the delegate; terminates now, never, or when the delegate replies.
  void terminate();
  void replyToApplicationShouldTerminate(bool shouldTerminate);
  bool isTerminating() const { return terminating_; }
  bool isAwaitingTerminationReply() const { return awaitingReply_; }

  std::shared_ptr<Menu> mainMenu() const { return mainMenu_; }
  void setMainMenu(std::shared_ptr<Menu> menu) { mainMenu_ = std::move(menu); }
  std::shared_ptr<Menu> windowsMenu() const { return windowsMenu_; }
  void setWindowsMenu(std::shared_ptr<Menu> menu) { windowsMenu_ = std::move(menu); }

  std::vector<std::shared_ptr<Window>> windows() const;
  void addWindow(const std::shared_ptr<Window>& window);
  std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
  std::shared_ptr<Window> mainWindow() const { return mainWindow_.lock(); }
  // Called by windows becoming key or leaving the screen.
  void windowDidBecomeKey(const std::shared_ptr<Window>& window);
  void windowDidOrderOut(Window& window);
  // Called by a window that closed.
  void windowDidClose(Window& window);

  bool isActive() const { return active_; }
  // Makes the application active (posting did-become-active when it was
  // not). The flag is accepted for the platform's signature.
  void activateIgnoringOtherApps(bool flag);
  void deactivate();

  // A reopen, as a click on the Dock icon: asks the delegate's
  // applicationShouldHandleReopen and answers its reply.
  bool reopen();

  // The application's own events: the local monitors, then the main menu's
  // key equivalents for a key down with Command or Control, then the
  // event's window (the key window for key events without one). Answers
  // whether the event reached a window (false when a monitor or a key
  // equivalent consumed it, or there was no window).
  bool sendEvent(std::shared_ptr<Event> event);
  // The event sendEvent is dispatching (to monitors, menus and windows alike);
  // null outside a dispatch.
  std::shared_ptr<Event> currentEvent() const { return currentEvent_; }
  // Sends `action` to `target`, or with no target along the key window's
  // responder chain, then the main window's, the application and its
  // delegate; answers whether someone performed it.
  bool sendAction(const std::string& action, const std::shared_ptr<ActionTarget>& target, ActionSender* sender);
  // The application performs "terminate:" (the Quit item).
  bool performAction(const std::string& action, ActionSender* sender) override;
  bool respondsToAction(const std::string& action) const override;
  // The responder that would perform `action` with no target, or nullptr.
  ActionTarget* targetForAction(const std::string& action) const;

  DockTile& dockTile() { return dockTile_; }
  // The bundle's icon file ("CFBundleIconFile" of Info.json, under
  // Resources, with ".png" added when it has no extension); none when absent.
  std::optional<std::string> applicationIconPath() const;
  // The image of that file; nullptr when there is none or it cannot be read.
  std::shared_ptr<Image> applicationIconImage() const;

  // Forgets windows, menus, activation, termination state and the delegate.
  // For tests.
  void resetForTesting();

 private:
  Application() = default;
  void finishTermination();

  std::shared_ptr<ApplicationDelegate> delegate_;
  std::vector<std::weak_ptr<Window>> windows_;
  std::weak_ptr<Window> keyWindow_, mainWindow_;
  std::shared_ptr<Menu> mainMenu_, windowsMenu_;
  std::shared_ptr<Event> currentEvent_;
  DockTile dockTile_;
  bool active_ = false;
  bool launchedAsLoginItem_ = false;
  bool awaitingReply_ = false;
  bool terminating_ = false;
};

}  // namespace ui
