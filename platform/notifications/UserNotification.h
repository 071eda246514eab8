#pragma once
// The values of the user-notification centre: actions and categories,
// content with its sound, calendar triggers, requests, delivered
// notifications and the user's responses, presentation options and the
// authorisation status. Plain values, copied freely between threads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/notifications/CalendarTrigger.h"

namespace notifications {

// The action identifiers a response carries for a click on the notification's
// body and for its dismissal by the user. Bundles compare with these values.
inline constexpr const char* kNotificationDefaultActionIdentifier = "com.apple.UNNotificationDefaultActionIdentifier";
inline constexpr const char* kNotificationDismissActionIdentifier = "com.apple.UNNotificationDismissActionIdentifier";

enum AuthorizationOptions : unsigned { kAuthorizationOptionBadge = 1, kAuthorizationOptionSound = 2,
                                       kAuthorizationOptionAlert = 4 };

enum class AuthorizationStatus : int { NotDetermined = 0, Denied = 1, Authorized = 2, Provisional = 3 };

struct NotificationSettings {
  AuthorizationStatus authorizationStatus = AuthorizationStatus::NotDetermined;
};

enum PresentationOptions : unsigned {
  kPresentationOptionNone = 0,
  kPresentationOptionBadge = 1,
  kPresentationOptionSound = 2,
  kPresentationOptionAlert = 4,
  kPresentationOptionList = 8,
  kPresentationOptionBanner = 16,
};

enum ActionOptions : unsigned { kActionOptionNone = 0, kActionOptionDestructive = 2, kActionOptionForeground = 4 };

struct NotificationAction {
  std::string identifier;
  std::string title;
  unsigned options = kActionOptionNone;
};

struct NotificationCategory {
  std::string identifier;
  std::vector<NotificationAction> actions;
  std::vector<std::string> intentIdentifiers;
  unsigned options = 0;
};

// The sound of a notification: the desktop's default, or a named sound from
// the desktop's sound theme. No sound at all is an empty optional.
struct NotificationSound {
  static NotificationSound defaultSound() { return {}; }
  static NotificationSound soundNamed(std::string name) { return {std::move(name)}; }
  bool isDefault() const { return name.empty(); }
  std::string name;  // empty: the default sound
};

struct NotificationContent {
  std::string title;
  std::string body;
  std::optional<NotificationSound> sound;
  std::string threadIdentifier;
  foundation::Value userInfo = foundation::Value::object();
  std::string categoryIdentifier;
};

struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
  // None: delivered at once.
  std::optional<CalendarNotificationTrigger> trigger;
};

struct Notification {
  NotificationRequest request;
  int64_t deliveredAtEpochMs = 0;
};

struct NotificationResponse {
  Notification notification;
  std::string actionIdentifier;
};

}  // namespace notifications
