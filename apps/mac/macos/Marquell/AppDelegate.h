#pragma once
// The host's application delegate: runs the component "Marquell" from the
// main bundle's resource "main.jsbundle", owns the start-up order, the main
// window's look and behaviour, the main-menu items, the shell's two event
// monitors and the answer to terminate requests (the termination barrier).
//
// Its member functions are spread over files by job, each named
// AppDelegate+<Job>.cpp: MainWindow, MainMenu, Monitors, Notifications and
// MenuBar; this file's AppDelegate.cpp holds the load hook, the start-up
// sequence and termination.
//
// Threading: main thread only. The process entry creates the one instance and
// installs it as the application's delegate before the main loop starts; it
// lives for the whole process. Steps handed to the main queue hold it strongly;
// monitors hold it weakly.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MenuItem.h"
#include "platform/ui/Window.h"
#include "reactnative/RCTAppDelegate.h"

class MenuBarController;

// A transparent, click-through view laid over the main window's whole frame
// with rounded corners: every click reaches the views below it, the title-bar
// buttons included. Found again by its identifier.
class MQWindowBorderOverlay : public ui::View {
 public:
  static constexpr const char* kIdentifier = "MarquellWindowBorder";
  using ui::View::View;
  std::string className() const override { return "MQWindowBorderOverlay"; }
  std::shared_ptr<ui::View> hitTest(ui::Point) override { return nullptr; }
};

// Hides or shows the border overlay of `window`, when it has one.
void SetWindowBorderOverlayHidden(ui::Window& window, bool hidden);

class AppDelegate : public rn::RCTAppDelegate,
                    public ui::WindowDelegate,
                    public ui::ActionTarget,
                    public notifications::UserNotificationCenterDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  ~AppDelegate() override;

  // The class-level load hook: adjusts the registered view classes and the
  // scroll-bar default, once per process. The process entry calls it first
  // thing; later calls do nothing.
  static void load();
  // The class name under which the SVG package registers its root view.
  static constexpr const char* kSvgRootViewClassName = "RNSVGSvgView";

  // The main menu that the process entry installs before the loop starts: an
  // application menu "Marquell" holding "Quit Marquell" (Command-Q,
  // "terminate:", up the responder chain to the application).
  static std::shared_ptr<ui::Menu> makeMinimalMainMenu();

  // The resource "main" of type "jsbundle" of the main bundle; none when it is
  // missing. A development server is never used.
  std::optional<std::string> bundleURL() override;
  std::optional<std::string> sourceURLForBridge(rn::RCTBridge*) override { return bundleURL(); }
  bool concurrentRootEnabled() override { return false; }

  // The start-up sequence, in its fixed order.
  void applicationDidFinishLaunching(const foundation::Notification& note) override;
  // The termination barrier.
  ui::TerminateReply applicationShouldTerminate() override;
  // The application keeps running without a visible window.
  bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }
  // Every reopen (a click on the Dock icon) shows the main window.
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override;

  // The process's one menu bar controller: set once at start-up, kept for the
  // life of the process. The menu bar module reaches it through the
  // application's delegate.
  std::shared_ptr<MenuBarController> menuBarController() const { return menuBarController_; }
  void setMenuBarController(std::shared_ptr<MenuBarController> controller) {
    menuBarController_ = std::move(controller);
  }

  // Activates the application ignoring other applications and, when the main
  // window exists, makes it key and orders it front. The one way back to the
  // main window for the Window-menu item, a Dock reopen, the unread-mail item
  // and the menu bar module.
  void openMainWindow();

  // ---- main window (AppDelegate+MainWindow.cpp) ----
  // Start-up step 11: styling, first placement, then the title observer.
  void styleMainWindow();
  void placeMainWindow();
  void observeMainWindowTitle();
  // Start-up step 12, run from the main queue: the buttons and the overlay.
  void installWindowBorderOverlay();
  // Start-up step 13.
  void registerWindowNotifications();
  // Lowers the three title-bar buttons of the main window by 6 points.
  void alignTrafficLights();
  void windowWillEnterFullScreen(const foundation::Notification& note) override;
  void windowDidExitFullScreen(const foundation::Notification& note) override;
  // Orders the window out, tells JavaScript, and refuses the close.
  bool windowShouldClose(ui::Window& window) override;

  // ---- main-menu items (AppDelegate+MainMenu.cpp) ----
  // Start-up step 9: the application menu, then File, then Window.
  void ensureMainMenuItems();
  void ensureApplicationMenuItems();
  void ensureFileMenuItems();
  void ensureWindowMenuItems();
  // Item actions; each takes the chosen item as sender.
  void handleMarquellShortcutItem(ui::ActionSender* sender);
  void handleMarquellSettingsItem(ui::ActionSender* sender);
  void handleMarquellAddAccountItem(ui::ActionSender* sender);
  void handleMarquellCheckForUpdatesItem(ui::ActionSender* sender);
  void handleShowMainWindowItem(ui::ActionSender* sender);
  bool performAction(const std::string& action, ui::ActionSender* sender) override;
  bool respondsToAction(const std::string& action) const override;

  // ---- event monitors (AppDelegate+Monitors.cpp) ----
  // Start-up step 14, in this order.
  void installTitleBarDoubleClickMonitor();
  void installMenuShortcutBridge();

  // ---- notification centre (AppDelegate+Notifications.cpp) ----
  // Start-up step 5: becomes the notification centre's delegate.
  void becomeNotificationCenterDelegate();
  // Shown while the application is active: as a banner with sound.
  void userNotificationCenterWillPresentNotification(notifications::UserNotificationCenter& center,
                                                     const notifications::Notification& notification,
                                                     std::function<void(unsigned options)> completionHandler) override;
  // Every response becomes the module's pending payload {"actionId",
  // "identifier", "data"}; all but a dismissal bring the main window forward;
  // the completion is called last.
  void userNotificationCenterDidReceiveNotificationResponse(notifications::UserNotificationCenter& center,
                                                            const notifications::NotificationResponse& response,
                                                            std::function<void()> completionHandler) override;

  // ---- menu bar extra (AppDelegate+MenuBar.cpp) ----
  // Start-up step 10: creates and keeps the menu bar controller, hands it the
  // root-view factory and the bridge, and lets it install its status items.
  void installMenuBarExtra();

  // ---- after termination ----
  // Work that runs in the process entry once the application has terminated
  // and the JavaScript host is invalidated, last before the process exits
  // (a relaunch after an update, for one). Steps run in the order added,
  // after the notification centre's changes are written.
  static void addAfterTerminationStep(std::function<void()> step);
  static void runAfterTerminationSteps();
  // The longest the exit waits for the notification centre's changes to
  // reach the disk: a hung disk never holds it for ever.
  static constexpr dispatch::Nanos kNotificationWriteWaitAtExit = std::chrono::seconds(3);
  // First of the work after termination (AppDelegate+Notifications.cpp): the
  // process leaves without ending the centre's thread, so what it has not
  // written yet (a cancel made as JavaScript finished its work) is written
  // now, after a write in flight, within kNotificationWriteWaitAtExit.
  static void writeNotificationChangesBeforeExit();

 private:
  // Start-up steps 2 to 4.
  void reportPreviousSession();
  void recordThisSession();
  static bool launchedAsLoginItem();

  std::shared_ptr<MenuBarController> menuBarController_;
  // The title observer on the main window (none: not observing), and the
  // window it observes.
  std::optional<ui::Window::ObserverToken> titleObserver_;
  std::weak_ptr<ui::Window> observedWindow_;
};
