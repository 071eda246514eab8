#pragma once
// The notification module: permission and its status, the Dock badge,
// new-mail notifications shown at once, calendar-event reminders scheduled
// and cancelled, and the user's responses as "MarquellNotificationAction".
//
// Threading: exported methods and the start and stop of observation run on
// the shared module queue; setBadgeCount hands its work to the main queue.
// Every notification call goes to the current notification centre, whose
// completions (promise settlements, the error line) run on the centre's
// thread. The centre takes the calls in the order JavaScript made them, the
// removal that cancelAllEventReminders makes from its fetch's completion
// included, and a cancel finds a notification still on its way to the
// screen. enqueuePendingActionPayload runs on the thread the centre calls its
// delegate on (the main thread), and handleActionReceived runs inside its
// post on that same thread.
//
// The pending store of responses is process-wide and outlives every
// instance; its recursive mutex is held only to append, to remove one entry,
// or to take a snapshot and empty the list. Events are sent, and the
// in-process notification is posted, with it released.
//
// Each stored response is its own entry: the in-process notification names
// the entry it announces as its sending object, and the observer removes
// exactly that entry, so every response is delivered once (by the replay at
// start of observation or by the observer, never both) whatever its payload
// holds; a payload with NaN in it never equals itself.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "reactnative/RCTEventEmitter.h"

inline constexpr const char* MarquellNotificationActionReceivedNotification = "MarquellNotificationActionReceived";

struct MarquellPendingNotificationActionList {
  std::recursive_mutex lock;
  // A copy of each payload handed in, in arrival order. The entry's address is
  // its token; the poster holds the entry while its notification is posted,
  // so no other entry can take that address meanwhile.
  std::vector<std::shared_ptr<const foundation::Value>> payloads;
};
// The one list of the process, made on first use from any thread.
MarquellPendingNotificationActionList& MarquellPendingNotificationActionPayloads();

class MarquellNotificationModule : public rn::RCTEventEmitter {
 public:
  ~MarquellNotificationModule() override;

  std::vector<std::string> supportedEvents() override { return {"MarquellNotificationAction"}; }
  void startObserving() override;
  void stopObserving() override;

  // Exported.
  void requestPermission(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void getAuthorizationStatus(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void setBadgeCount(double count);
  void showNotification(std::optional<std::string> title, std::optional<std::string> body,
                        std::optional<std::string> identifier, std::optional<std::string> threadIdentifier,
                        std::optional<foundation::Object> data, std::optional<std::string> categoryIdentifier,
                        std::optional<std::string> sound);
  void cancelMailNotification(std::optional<std::string> emailId, std::optional<std::string> accountId);
  void scheduleEventReminder(std::optional<std::string> accountId, std::optional<std::string> eventId,
                             std::optional<double> occurrenceStartMs, std::optional<std::string> reminderKey,
                             std::optional<double> fireAtEpochMs, std::optional<std::string> title,
                             std::optional<std::string> body, rn::RCTPromiseResolveBlock resolve,
                             rn::RCTPromiseRejectBlock reject);
  void cancelEventReminder(std::optional<std::string> accountId, std::optional<std::string> eventId,
                           std::optional<double> occurrenceStartMs, std::optional<std::string> reminderKey);
  void cancelAllEventReminders();

  // Every response to a notification, from the notification-centre delegate.
  static void enqueuePendingActionPayload(const foundation::Value& payload);

  void handleActionReceived(const foundation::Notification& note);
  void registerActionCategories();

  // "marquell-event-<account>-<event>-<start ms>-<key>", a missing text as
  // "(null)"; none when the start is not a finite number.
  static std::optional<std::string> reminderIdentifier(const std::optional<std::string>& accountId,
                                                       const std::optional<std::string>& eventId,
                                                       std::optional<double> occurrenceStartMs,
                                                       const std::optional<std::string>& reminderKey);
  // The badge label for `count`; empty removes the badge.
  static std::string badgeLabel(double count);
};
