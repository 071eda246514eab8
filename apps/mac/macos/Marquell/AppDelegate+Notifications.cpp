/*
 * Connects the delegate to the user notification centre: it registers at start-up, presents
 * notifications arriving while the application is active, and turns every user response into a
 * pending payload for the JavaScript notification module. At exit, changes the centre has not yet
 * written are flushed within a fixed wait.
 */
#include "AppDelegate.h"

#include "MarquellNotificationModule.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notifications/UserNotificationCenter.h"

using foundation::Value;

void AppDelegate::becomeNotificationCenterDelegate() {
  // Held weakly by the centre; the delegate lives for the whole process.
  std::shared_ptr<notifications::UserNotificationCenterDelegate> self = shared_from_this();
  notifications::UserNotificationCenter::currentNotificationCenter()->setDelegate(self);
}

void AppDelegate::userNotificationCenterWillPresentNotification(notifications::UserNotificationCenter&,
                                                                 const notifications::Notification&,
                                                                 std::function<void(unsigned)> completionHandler) {
  // The notification's content is not consulted, so every notification arriving while active shows
  // as a banner with sound.
  completionHandler(notifications::kPresentationOptionBanner | notifications::kPresentationOptionSound);
}

void AppDelegate::userNotificationCenterDidReceiveNotificationResponse(
    notifications::UserNotificationCenter&, const notifications::NotificationResponse& response,
    std::function<void()> completionHandler) {
  const notifications::NotificationRequest& request = response.notification.request;
  const Value& userInfo = request.content.userInfo;
  // A userInfo that is not an object becomes an empty object, so data is always an object.
  Value payload = Value::object({{"actionId", response.actionIdentifier},
                                 {"identifier", request.identifier},
                                 {"data", userInfo.isObject() ? userInfo : Value::object()}});
  MarquellNotificationModule::enqueuePendingActionPayload(payload);
  // A dismissal only queues its payload; every other action, the default tap included, also brings
  // the main window forward.
  if (response.actionIdentifier != notifications::kNotificationDismissActionIdentifier) openMainWindow();
  if (completionHandler) completionHandler();
}

void AppDelegate::writeNotificationChangesBeforeExit() {
  // A process that never used the centre has nothing to write.
  auto center = notifications::UserNotificationCenter::currentNotificationCenterIfMade();
  // A true result means the writes finished in time and nothing is logged; false leads to the log
  // line.
  if (!center || center->writeChangesWithin(kNotificationWriteWaitAtExit)) return;
  foundation::systemLog("notifications: changes not yet on disk were left unwritten at exit");
}
