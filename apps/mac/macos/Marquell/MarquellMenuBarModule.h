#pragma once
// The native module "MarquellMenuBar": JavaScript drives the menu bar extra
// through it (unread count, blink, imminent colour, popover, tile visibility,
// the main window, quit) and hears two events, an unread-item click and the
// calendar tile stuck under the notch. Both may happen before JavaScript
// listens, so they pass through a process-wide pending store and are replayed
// when it starts listening.
//
// Threading: made on the main queue (main-queue set-up); its method queue is
// the main queue, so every JavaScript method and the start and end of
// listening run on the main thread, as do the controller's enqueue calls. The
// pending store is guarded by its own lock all the same; events and
// notifications are sent only after the lock is released. The module keeps no
// reference to the controller: it asks the application's delegate each call.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "reactnative/RCTEventEmitter.h"

// Each is both the JavaScript event's name and the in-process notification's.
inline constexpr const char* MarquellMenuBarEmailStatusClickedNotification = "MarquellMenuBarEmailStatusClicked";
inline constexpr const char* MarquellMenuBarTileObscuredNotification = "MarquellMenuBarTileObscured";

class MarquellMenuBarModule : public rn::RCTEventEmitter {
 public:
  MarquellMenuBarModule() = default;
  ~MarquellMenuBarModule() override;

  std::vector<std::string> supportedEvents() override;
  dispatch::QueuePtr methodQueue() override;
  void startObserving() override;
  void stopObserving() override;

  // Exported to JavaScript.
  void setImminentEventFlag(bool flag);
  void setMenuBarBadgeCount(int64_t count);
  void blinkMenuBarBadge();
  void openPopover();
  void closePopover();
  void openMainWindow();
  void quitApp();
  void setCalendarVisible(bool visible);

  // The pending store's entries, raised by the controller (main thread): each
  // records its event and posts its notification, which a listening instance
  // takes back at once.
  static void enqueueEmailStatusClicked();
  static void enqueueTileObscured();

  void handleEmailStatusClicked(const foundation::Notification& note);
  void handleTileObscured(const foundation::Notification& note);

  // What the store holds. For tests.
  static int64_t pendingEmailStatusClickCount();
  static bool pendingTileObscured();
  static void resetPendingForTesting();
};
