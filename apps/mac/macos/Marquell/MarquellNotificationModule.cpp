/*
 * Backs the JavaScript notification API with the platform's user notification centre: permission,
 * the Dock badge, immediate new-mail notifications, reminders on a calendar trigger, and delivery
 * of the user's responses as events. A reminder is keyed by an identifier built from account,
 * event, occurrence start and reminder key. Scheduling the same occurrence again therefore reuses
 * that identifier, and a cancel rebuilds it from the same four values. Responses come in through a
 * process-wide list. The static enqueue appends a copy and posts an in-process notification naming
 * that entry; then either a listening instance's observer or the replay at the start of
 * observation removes the entry and sends it.
 */
#include "MarquellNotificationModule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/ui/Application.h"

using foundation::Object;
using foundation::Value;
using notifications::NotificationRequest;
using notifications::UserNotificationCenter;

namespace {

// Must match the single event name that supportedEvents returns.
constexpr const char* kEventName = "MarquellNotificationAction";
// Every reminder identifier starts with this prefix, and cancelAllEventReminders uses it to pick
// reminders out of all pending requests.
constexpr const char* kReminderPrefix = "marquell-event-";
constexpr const char* kReminderError = "EVENT_REMINDER_ERROR";

// Registers the module with an empty JavaScript name and no main-queue set-up, and exports the
// eight methods below.
static rn::RCTModuleRegistrar<MarquellNotificationModule> registrar{
    "MarquellNotificationModule",
    "",
    /*requiresMainQueueSetup*/ false,
    {
        rn::RCTMethod("requestPermission", &MarquellNotificationModule::requestPermission),
        rn::RCTMethod("getAuthorizationStatus", &MarquellNotificationModule::getAuthorizationStatus),
        rn::RCTMethod("setBadgeCount", &MarquellNotificationModule::setBadgeCount),
        rn::RCTMethod("showNotification", &MarquellNotificationModule::showNotification),
        rn::RCTMethod("cancelMailNotification", &MarquellNotificationModule::cancelMailNotification),
        rn::RCTMethod("scheduleEventReminder", &MarquellNotificationModule::scheduleEventReminder),
        rn::RCTMethod("cancelEventReminder", &MarquellNotificationModule::cancelEventReminder),
        rn::RCTMethod("cancelAllEventReminders", &MarquellNotificationModule::cancelAllEventReminders),
    }};

// Fetched afresh on every call rather than kept.
std::shared_ptr<UserNotificationCenter> center() { return UserNotificationCenter::currentNotificationCenter(); }

const char* statusString(notifications::AuthorizationStatus status) {
  // Maps the status by its integer value; any value outside the four listed cases reads "unknown".
  switch (static_cast<int>(status)) {
    case 0: return "notDetermined";
    case 1: return "denied";
    case 2: return "authorized";
    case 3: return "provisional";
    default: return "unknown";
  }
}

// A text as the platform formats a missing object into a string.
std::string orNull(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

// For a notification shown without an identifier: one of its own, so it is
// still shown and never replaces another.
std::string freshIdentifier() {
  // The generator is seeded once and shared, so the mutex serialises draws coming from any thread.
  static std::mutex mutex;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  char buf[48];
  // Two 64-bit draws printed as 32 hex digits after "marquell-": 41 characters plus the terminator
  // fit in the 48-byte buffer.
  std::snprintf(buf, sizeof buf, "marquell-%016llx%016llx", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng()));
  return buf;
}

}  // namespace

MarquellPendingNotificationActionList& MarquellPendingNotificationActionPayloads() {
  // Never destroyed: responses may arrive while the process ends.
  static auto* list = new MarquellPendingNotificationActionList;
  return *list;
}

MarquellNotificationModule::~MarquellNotificationModule() {
  // Removes the response observer if the instance ends while it is still observing.
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

// ---- permission ----

void MarquellNotificationModule::requestPermission(rn::RCTPromiseResolveBlock resolve,
                                                   rn::RCTPromiseRejectBlock reject) {
  // Asks for badge, sound and alert together; a centre error rejects, and otherwise the promise
  // resolves with the granted flag, which may be false.
  center()->requestAuthorizationWithOptions(
      notifications::kAuthorizationOptionBadge | notifications::kAuthorizationOptionSound |
          notifications::kAuthorizationOptionAlert,
      [resolve, reject](bool granted, std::optional<foundation::Error> error) {
        if (error) {
          reject("NOTIFICATION_PERMISSION_ERROR", error->localizedDescription(), error);
          return;
        }
        resolve(granted);
      });
}

void MarquellNotificationModule::getAuthorizationStatus(rn::RCTPromiseResolveBlock resolve,
                                                        rn::RCTPromiseRejectBlock) {
  // Resolves with the status name and never rejects.
  center()->getNotificationSettingsWithCompletionHandler(
      [resolve](notifications::NotificationSettings settings) { resolve(statusString(settings.authorizationStatus)); });
}

// ---- badge ----

std::string MarquellNotificationModule::badgeLabel(double count) {
  // A count whose integer value is zero or less gives the empty label, which clears the badge;
  // past that, an infinite count shows "inf" and any other count shows its JSON text.
  if (Value(count).asInt() <= 0) return "";
  if (!std::isfinite(count)) return "inf";
  return Value(count).toJson();
}

void MarquellNotificationModule::setBadgeCount(double count) {
  // The label is worked out on the calling queue; only the Dock tile update goes to the main
  // queue.
  std::string label = badgeLabel(count);
  dispatch::mainQueue()->async([label] { ui::Application::shared().dockTile().setBadgeLabel(label); });
}

// ---- new mail ----

void MarquellNotificationModule::showNotification(std::optional<std::string> title, std::optional<std::string> body,
                                                  std::optional<std::string> identifier,
                                                  std::optional<std::string> threadIdentifier,
                                                  std::optional<Object> data,
                                                  std::optional<std::string> categoryIdentifier,
                                                  std::optional<std::string> sound) {
  NotificationRequest request;
  request.content.title = title.value_or("");
  request.content.body = body.value_or("");
  // With no sound argument the default sound plays; an empty string or "none" leaves the
  // notification silent; any other text names a sound.
  if (!sound) {
    request.content.sound = notifications::NotificationSound::defaultSound();
  } else if (!sound->empty() && *sound != "none") {
    request.content.sound = notifications::NotificationSound::soundNamed(*sound);
  }
  if (threadIdentifier && !threadIdentifier->empty()) request.content.threadIdentifier = *threadIdentifier;
  if (data) request.content.userInfo = Value(std::move(*data));
  if (categoryIdentifier && !categoryIdentifier->empty()) request.content.categoryIdentifier = *categoryIdentifier;
  // An identifier that is passed in is used as it stands, even when empty; only a missing one gets
  // a fresh random identifier.
  request.identifier = identifier ? *identifier : freshIdentifier();
  center()->addNotificationRequest(std::move(request), [](std::optional<foundation::Error> error) {
    // Errors only reach the system log; this call gives JavaScript no result.
    if (error) foundation::systemLog("MarquellNotification error: " + error->localizedDescription());
  });
}

void MarquellNotificationModule::cancelMailNotification(std::optional<std::string> emailId,
                                                        std::optional<std::string>) {
  // A missing or empty id removes nothing.
  if (!emailId || emailId->empty()) return;
  // Matching relies on this prefix, so it must agree with the identifier the mail notification was
  // shown with; for example, id "42" gives "new-mail-42".
  std::string identifier = "new-mail-" + *emailId;
  auto c = center();
  // Removes both the delivered copy and any request still pending under that identifier.
  c->removeDeliveredNotificationsWithIdentifiers({identifier});
  c->removePendingNotificationRequestsWithIdentifiers({identifier});
}

// ---- event reminders ----

std::optional<std::string> MarquellNotificationModule::reminderIdentifier(
    const std::optional<std::string>& accountId, const std::optional<std::string>& eventId,
    std::optional<double> occurrenceStartMs, const std::optional<std::string>& reminderKey) {
  // A missing, NaN or infinite start gives no identifier: scheduling rejects it, and cancelling
  // treats it as nothing to remove.
  if (!occurrenceStartMs || !std::isfinite(*occurrenceStartMs)) return std::nullopt;
  // "%.0f" of the largest double is 309 digits.
  char start[400];
  // Rounds to a whole number with no exponent, e.g. 1234.4 prints "1234", so equal starts always
  // produce the same text.
  std::snprintf(start, sizeof start, "%.0f", *occurrenceStartMs);
  // Example: account "a", no event id, start 1234 and key "k" give
  // "marquell-event-a-(null)-1234-k".
  return kReminderPrefix + orNull(accountId) + "-" + orNull(eventId) + "-" + start + "-" + orNull(reminderKey);
}

void MarquellNotificationModule::scheduleEventReminder(
    std::optional<std::string> accountId, std::optional<std::string> eventId, std::optional<double> occurrenceStartMs,
    std::optional<std::string> reminderKey, std::optional<double> fireAtEpochMs, std::optional<std::string> title,
    std::optional<std::string> body, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject) {
  // Seconds since 1970 that the wall clock can hold (about 292 years either way).
  double seconds = fireAtEpochMs ? *fireAtEpochMs / 1000.0 : NAN;
  // A missing time becomes NaN and fails the finiteness test. Example: 1e13 ms is 1e10 seconds,
  // which exceeds the bound and is rejected before any conversion to nanoseconds.
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.2e9) {
    reject(kReminderError, "The fire time is not a usable number of milliseconds.", std::nullopt);
    return;
  }
  // The fire time is checked first, so a call that is bad in both ways reports the fire time.
  auto identifier = reminderIdentifier(accountId, eventId, occurrenceStartMs, reminderKey);
  if (!identifier) {
    reject(kReminderError, "The occurrence start is not a usable number of milliseconds.", std::nullopt);
    return;
  }
  dispatch::WallTime fireAt(std::chrono::duration_cast<dispatch::Nanos>(std::chrono::duration<double>(seconds)));
  // Broken into calendar fields down to the whole second, which is all the trigger receives.
  auto components = notifications::Calendar::components(
      notifications::kCalendarUnitYear | notifications::kCalendarUnitMonth | notifications::kCalendarUnitDay |
          notifications::kCalendarUnitHour | notifications::kCalendarUnitMinute | notifications::kCalendarUnitSecond,
      fireAt);
  if (!components) {
    reject(kReminderError, "The fire time is outside the calendar.", std::nullopt);
    return;
  }

  // A reminder whose own time has passed is never kept, though in the hour
  // repeated when summer time ends its components name a later moment that
  // the trigger would take. Like an add, it still replaces the pending
  // reminder with its identifier.
  auto wholeSecond = [](dispatch::WallTime t) { return std::chrono::floor<std::chrono::seconds>(t); };
  // Compares whole seconds, so a time earlier in the current second does not count as passed. For
  // example, with now at 10.7 s and the fire time at 10.2 s, both floor to 10 and the reminder is
  // scheduled.
  if (wholeSecond(fireAt) < wholeSecond(dispatch::wallNow())) {
    foundation::systemLog("MarquellNotification: " + *identifier + " was not kept: its time has passed");
    // The promise still resolves with the identifier, as for an added reminder.
    center()->removePendingNotificationRequestsWithIdentifiers({*identifier});
    resolve(*identifier);
    return;
  }

  NotificationRequest request;
  request.identifier = *identifier;
  request.trigger = notifications::CalendarNotificationTrigger{*components, /*repeats*/ false};
  request.content.title = title.value_or("");
  request.content.body = body.value_or("");
  request.content.sound = notifications::NotificationSound::defaultSound();
  // Must equal the reminder category registered in registerActionCategories, which carries the
  // snooze actions.
  request.content.categoryIdentifier = "MARQUELL_EVENT_REMINDER";
  // In the user info, missing texts become empty strings, unlike the "(null)" used inside the
  // identifier.
  request.content.userInfo = Value::object({{"kind", "calendar"},
                                            {"accountId", accountId.value_or("")},
                                            {"eventId", eventId.value_or("")},
                                            {"reminderKey", reminderKey.value_or("")},
                                            {"occurrenceStartMs", *occurrenceStartMs}});
  // Copied for the completion, because the request is moved into the centre.
  std::string resolved = *identifier;
  center()->addNotificationRequest(std::move(request), [resolve, reject, resolved](std::optional<foundation::Error> error) {
    if (error) {
      reject(kReminderError, error->localizedDescription(), error);
      return;
    }
    resolve(resolved);
  });
}

void MarquellNotificationModule::cancelEventReminder(std::optional<std::string> accountId,
                                                     std::optional<std::string> eventId,
                                                     std::optional<double> occurrenceStartMs,
                                                     std::optional<std::string> reminderKey) {
  // No reminder can carry a start that is not finite: nothing to remove.
  if (auto identifier = reminderIdentifier(accountId, eventId, occurrenceStartMs, reminderKey))
    center()->removePendingNotificationRequestsWithIdentifiers({*identifier});
}

void MarquellNotificationModule::cancelAllEventReminders() {
  std::weak_ptr<UserNotificationCenter> weak = center();
  // The completion holds only a weak reference to the centre and skips the removal if the centre
  // is gone.
  center()->getPendingNotificationRequestsWithCompletionHandler([weak](std::vector<NotificationRequest> requests) {
    std::vector<std::string> identifiers;
    for (const auto& r : requests)
      if (r.identifier.rfind(kReminderPrefix, 0) == 0) identifiers.push_back(r.identifier);
    // With no reminders pending, no removal call is made.
    if (identifiers.empty()) return;
    if (auto c = weak.lock()) c->removePendingNotificationRequestsWithIdentifiers(std::move(identifiers));
  });
}

// ---- responses ----

void MarquellNotificationModule::enqueuePendingActionPayload(const Value& payload) {
  // A null or undefined payload is dropped: nothing is stored and nothing is posted.
  if (payload.isNullish()) return;
  // Each response gets a fresh entry, so two equal payloads stay separate entries at separate
  // addresses.
  auto entry = std::make_shared<const Value>(payload);
  auto& store = MarquellPendingNotificationActionPayloads();
  {
    std::lock_guard<std::recursive_mutex> lock(store.lock);
    store.payloads.push_back(entry);
  }
  // The entry is the sender: the observer takes exactly this response.
  foundation::NotificationCenter::defaultCenter().post(MarquellNotificationActionReceivedNotification, entry.get(),
                                                       payload);
}

void MarquellNotificationModule::startObserving() {
  std::weak_ptr<MarquellNotificationModule> weak =
      std::static_pointer_cast<MarquellNotificationModule>(shared_from_this());
  // The observer is added before the list is emptied. A response posted in between is sent either
  // by the observer or by the snapshot below, whichever removes its entry first.
  foundation::NotificationCenter::defaultCenter().addObserver(
      this, MarquellNotificationActionReceivedNotification, nullptr, [weak](const foundation::Notification& note) {
        if (auto self = weak.lock()) self->handleActionReceived(note);
      });
  std::vector<std::shared_ptr<const Value>> snapshot;
  {
    auto& store = MarquellPendingNotificationActionPayloads();
    std::lock_guard<std::recursive_mutex> lock(store.lock);
    // Swapping empties the shared list in one locked step; the events go out in arrival order
    // after the lock is released.
    snapshot.swap(store.payloads);
  }
  for (auto& entry : snapshot) sendEventWithName(kEventName, *entry);
  // Categories are registered again each time observation starts, after the replay.
  registerActionCategories();
}

void MarquellNotificationModule::handleActionReceived(const foundation::Notification& note) {
  // A payload with no user info is sent as an empty object.
  Value body = note.userInfo.isNullish() ? Value::object() : note.userInfo;
  bool removed = false;
  {
    // One entry for one response: a replay that already took it sent it instead.
    auto& store = MarquellPendingNotificationActionPayloads();
    std::lock_guard<std::recursive_mutex> lock(store.lock);
    auto it = std::find_if(store.payloads.begin(), store.payloads.end(),
                           [&](const std::shared_ptr<const Value>& entry) { return entry.get() == note.object; });
    if (it != store.payloads.end()) {
      store.payloads.erase(it);
      removed = true;
    }
  }
  // Nothing is sent when the entry is already gone, because the replay took it and sent it.
  if (removed) sendEventWithName(kEventName, std::move(body));
}

void MarquellNotificationModule::stopObserving() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void MarquellNotificationModule::registerActionCategories() {
  using notifications::NotificationAction;
  using notifications::NotificationCategory;
  // Mail gets reply (which brings the app forward), archive (marked destructive) and snooze; the
  // reminder category gets two snooze actions.
  NotificationCategory mail{"MAIL_NEW",
                            {NotificationAction{"REPLY", "Reply", notifications::kActionOptionForeground},
                             NotificationAction{"ARCHIVE", "Archive", notifications::kActionOptionDestructive},
                             NotificationAction{"SNOOZE", "Snooze", notifications::kActionOptionNone}},
                            {},
                            0};
  NotificationCategory reminder{"MARQUELL_EVENT_REMINDER",
                                {NotificationAction{"snooze-5", "Snooze 5 min", notifications::kActionOptionNone},
                                 NotificationAction{"snooze-15", "Snooze 15 min", notifications::kActionOptionNone}},
                                {},
                                0};
  // Both categories are handed to the centre in one call.
  center()->setNotificationCategories({std::move(mail), std::move(reminder)});
}
