#pragma once
// The menu bar extra: the calendar tile (today's day in a drawn calendar
// glyph; a click toggles the popover that hosts the JavaScript component
// "MarquellMenuBar") and the unread item (the application's icon and the
// unread-mail count). The one controller of the process is made, given the
// root-view factory and installed by the application delegate at launch and
// lives until the process ends. JavaScript drives it through
// MarquellMenuBarModule.
//
// Threading: main thread only. Every field below is read and written there:
// the status items' actions, the workspace and application notifications, the
// midnight timer (a timer source on the main queue), the notch recheck (main
// queue), the blink timer (main run loop) and the module's calls (its method
// queue is the main queue). No lock.
//
// Ownership: timers, monitors and delayed checks hold the controller weakly,
// so they never keep it alive; the popover holds it as its (weak) delegate and
// the status-item buttons as their (weak) target.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch/Timer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/EventMonitor.h"
#include "platform/ui/Image.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "reactnative/RCTBridge.h"
#include "reactnative/RCTRootViewFactory.h"

// The calendar glyph: 22 x 22 points, drawn each time it is rendered, the
// body and tabs in black (accent blue when `imminent`) with a bar and the day
// cut out of the body.
std::shared_ptr<ui::Image> MQMakeCalendarImage(int64_t day, bool imminent);
// A copy of `image` in which every near-white pixel that reaches the border
// through near-white pixels is transparent; `image` itself when it has no
// readable bitmap.
std::shared_ptr<ui::Image> MQImageByRemovingEdgeWhiteBackground(const std::shared_ptr<ui::Image>& image);
// The gap between the screen's two auxiliary top areas; empty when the screen
// has no notch.
ui::Rect MQNotchRectOfScreen(const ui::Screen& screen);

// The autosave names under which the bar keeps the two items' places.
inline constexpr const char* kMarquellCalendarAutosaveName = "MarquellCalendar";
inline constexpr const char* kMarquellUnreadAutosaveName = "MarquellUnread";
// The JavaScript component hosted in the popover.
inline constexpr const char* kMarquellMenuBarComponent = "MarquellMenuBar";
inline constexpr const char* kMarquellMenuBarLoadingText = "Marquell menu bar loading\u2026";

class MenuBarController : public ui::ActionTarget,
                          public ui::PopoverDelegate,
                          public std::enable_shared_from_this<MenuBarController> {
 public:
  MenuBarController() = default;
  ~MenuBarController() override;

  // Set by the application delegate before installStatusItem. The bridge is
  // held weakly; it is null when the host runs bridgeless, as it does here.
  std::shared_ptr<rn::RCTBridge> bridge() const { return bridge_.lock(); }
  void setBridge(const std::shared_ptr<rn::RCTBridge>& bridge) { bridge_ = bridge; }
  std::shared_ptr<rn::RCTRootViewFactory> rootViewFactory() const { return rootViewFactory_; }
  void setRootViewFactory(std::shared_ptr<rn::RCTRootViewFactory> factory) { rootViewFactory_ = std::move(factory); }

  // Creates the tile and the unread item, the midnight timer and the
  // observers; does nothing the second time.
  void installStatusItem();

  // Calendar tile.
  void setImminentEventFlag(bool flag);
  void setCalendarVisible(bool visible);
  void refreshDate();
  void updateCalendarImage();
  // Arms the day-refresh timer for the next local 00:00:01.
  void scheduleMidnightTimer();
  void systemDidWake(const foundation::Notification& note);
  // The wall clock was set: the next local midnight moved.
  void systemClockDidChange(const foundation::Notification& note);

  // Unread item.
  void setMenuBarBadgeCount(int64_t count);
  void blinkMenuBarBadge();
  void stopEmailBlink();
  void applyEmailItemVisibility();
  void openMainWindowFromEmailStatus(ui::ActionSender* sender);
  void openMainWindow();
  std::shared_ptr<ui::Image> buildEmailSymbolImage();

  // Popover.
  void togglePopover(ui::ActionSender* sender);
  void openPopover();
  void closePopover();

  // Notch.
  void scheduleNotchRecheck();
  void reconcileNotchLayout();
  void screenParametersChanged(const foundation::Notification& note);
  void appDidBecomeActive(const foundation::Notification& note);
  void notifyTileObscured();

  // The two status-item actions, by their selector names.
  bool performAction(const std::string& action, ui::ActionSender* sender) override;
  bool respondsToAction(const std::string& action) const override;
  // Keeps a transient popover open on a left mouse down on the tile: the
  // tile's action decides for that click (see togglePopover). Any other mouse
  // down outside the popover, a right one on the tile included, closes it.
  bool popoverShouldClose(ui::Popover& popover) override;

  // State, for the module and for tests.
  std::shared_ptr<ui::StatusItem> statusItem() const { return statusItem_; }
  std::shared_ptr<ui::StatusItem> emailStatusItem() const { return emailStatusItem_; }
  std::shared_ptr<ui::Image> emailSymbolImage() const { return emailSymbolImage_; }
  int64_t currentDay() const { return currentDay_; }
  bool imminentFlag() const { return imminentFlag_; }
  int64_t emailBadgeCount() const { return emailBadgeCount_; }
  bool emailWantsVisible() const { return emailWantsVisible_; }
  bool emailNotchSuppressed() const { return emailNotchSuppressed_; }
  bool obscuredNotified() const { return obscuredNotified_; }
  int64_t emailBlinkTicksRemaining() const { return emailBlinkTicksRemaining_; }
  bool isBlinking() const { return emailBlinkTimer_ != nullptr; }
  std::shared_ptr<ui::Popover> popover() const { return popover_; }
  std::shared_ptr<ui::ViewController> popoverContentVC() const { return popoverContentVC_; }
  std::shared_ptr<ui::View> popoverRootView() const { return popoverRootView_; }
  bool hasOutsideClickMonitors() const { return outsideClickMonitor_ || outsideClickGlobalMonitor_; }
  // When the midnight timer fires next, on the wall clock; none before installation.
  std::optional<dispatch::WallTime> nextMidnightRefresh() const { return nextMidnightRefresh_; }

 private:
  std::shared_ptr<ui::Window> tileWindow() const;
  // A left mouse down in the tile's window: the click that toggles the popover.
  bool isTileToggleClick(const ui::Event& event) const;
  // How far hiding the unread item moves the tile right: its length and the
  // bar's spacing when it stands between the tile and the bar's right end.
  double reclaimDistance() const;
  void buildPopover();
  void installOutsideClickMonitors();

  std::weak_ptr<rn::RCTBridge> bridge_;
  std::shared_ptr<rn::RCTRootViewFactory> rootViewFactory_;

  std::shared_ptr<ui::StatusItem> statusItem_;
  int64_t currentDay_ = 0;
  bool imminentFlag_ = false;
  std::shared_ptr<ui::StatusItem> emailStatusItem_;
  std::shared_ptr<ui::Image> emailSymbolImage_;
  int64_t emailBadgeCount_ = 0;
  bool emailWantsVisible_ = false;
  bool emailNotchSuppressed_ = false;
  bool obscuredNotified_ = false;
  std::shared_ptr<dispatch::RunLoopTimer> emailBlinkTimer_;
  int64_t emailBlinkTicksRemaining_ = 0;
  std::shared_ptr<ui::Popover> popover_;
  std::shared_ptr<ui::ViewController> popoverContentVC_;
  std::shared_ptr<ui::View> popoverRootView_;
  std::shared_ptr<dispatch::TimerSource> midnightTimer_;
  std::optional<dispatch::WallTime> nextMidnightRefresh_;
  ui::EventMonitor::Token outsideClickMonitor_;
  ui::EventMonitor::Token outsideClickGlobalMonitor_;
};
