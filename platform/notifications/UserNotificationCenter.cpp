/*
 * Front of the notification centre. Each public call captures its arguments and hands a closure to
 * the NotificationBus, which runs it on the centre's thread and calls the caller's completion
 * through complete(). The process-wide centre is made lazily under a mutex. Every centre watches
 * wall-clock changes and system wakes, so that calendar triggers are checked again. Destroying a
 * centre removes those observers and shuts its bus down.
 */
#include "platform/notifications/UserNotificationCenter.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemClockChange.h"
#include "platform/notifications/NotificationBus.h"
#include "platform/ui/Workspace.h"

namespace notifications {

using foundation::Error;

// ---- the centre ----

namespace {
std::mutex& currentMutex() {
  // Never freed, so the lock stays usable while static objects are destroyed at exit.
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<UserNotificationCenter>& currentSlot() {
  // Also never freed, so the process's centre is never destroyed by static teardown at exit.
  static auto* slot = new std::shared_ptr<UserNotificationCenter>;
  return *slot;
}
}  // namespace

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::currentNotificationCenter() {
  std::lock_guard<std::mutex> lock(currentMutex());
  auto& slot = currentSlot();
  if (!slot) {
    Options options;
    // Without a Library folder, storeDirectory stays empty and the centre keeps nothing on disk.
    if (auto library = foundation::libraryDirectory()) options.storeDirectory = foundation::joinPath(*library, "Notifications");
    slot = create(std::move(options));
  }
  return slot;
}

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::currentNotificationCenterIfMade() {
  std::lock_guard<std::mutex> lock(currentMutex());
  return currentSlot();
}

void UserNotificationCenter::setCurrentNotificationCenterForTesting(std::shared_ptr<UserNotificationCenter> center) {
  // Declared before the lock, so it is destroyed after the lock is released. The old centre's
  // destructor, which shuts its bus down, therefore never runs while the mutex is held.
  std::shared_ptr<UserNotificationCenter> previous;
  std::lock_guard<std::mutex> lock(currentMutex());
  previous = std::move(currentSlot());
  currentSlot() = std::move(center);
}

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::create(Options options) {
  std::shared_ptr<UserNotificationCenter> center(new UserNotificationCenter);
  center->bus_ = std::make_shared<NotificationBus>(std::move(options), center);
  center->observeClockAndWake();
  center->bus_->post([](NotificationBus& bus) { bus.start(); });
  return center;
}

void UserNotificationCenter::observeClockAndWake() {
  foundation::SystemClockChangeFeed::start();
  // Held weakly, so the observers never keep the bus alive.
  std::weak_ptr<NotificationBus> weak = bus_;
  // Whatever was passed while asleep, or jumped over, is due now.
  auto check = [weak](const foundation::Notification&) {
    // The lock fails once the bus is gone, and the notification is then ignored.
    if (auto bus = weak.lock()) bus->post([](NotificationBus& b) { b.checkTriggers(false); });
  };
  // Both observers are registered with this centre as their key; the destructor removes them by
  // that key.
  foundation::NotificationCenter::defaultCenter().addObserver(this, foundation::kSystemClockDidChangeNotification,
                                                              nullptr, check);
  ui::Workspace::shared().notificationCenter().addObserver(this, ui::kWorkspaceDidWakeNotification, nullptr, check);
}

UserNotificationCenter::~UserNotificationCenter() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  ui::Workspace::shared().notificationCenter().removeObserver(this);
  if (bus_) bus_->shutdown();
}

void UserNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
  std::lock_guard<std::mutex> lock(delegateMutex_);
  // Guarded by delegateMutex_, because setDelegate and delegate() may run on different threads.
  delegate_ = std::move(delegate);
}

std::shared_ptr<UserNotificationCenterDelegate> UserNotificationCenter::delegate() const {
  std::lock_guard<std::mutex> lock(delegateMutex_);
  // Null once the delegate has been destroyed, so every caller must check it.
  return delegate_.lock();
}

// Every call below is handed over with submit(), and its completion is
// called through complete(): a call that a completion makes runs as soon as
// that completion returns, so the caller's calls keep their order.

void UserNotificationCenter::requestAuthorizationWithOptions(
    unsigned options, std::function<void(bool, std::optional<Error>)> completion) {
  bus_->submit([completion = std::move(completion)](NotificationBus& bus) {
    bool granted = bus.serverAnswers();
    bus.complete(completion, granted, std::nullopt);
  });
}

void UserNotificationCenter::getNotificationSettingsWithCompletionHandler(
    std::function<void(NotificationSettings)> completion) {
  bus_->submit([completion = std::move(completion)](NotificationBus& bus) {
    NotificationSettings settings;
    // Only Authorized or Denied comes out of this call, chosen by whether a server answers on the
    // bus.
    settings.authorizationStatus = bus.serverAnswers() ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
    bus.complete(completion, settings);
  });
}

void UserNotificationCenter::addNotificationRequest(NotificationRequest request,
                                                    std::function<void(std::optional<Error>)> completion) {
  // The calendar's work is done here, on the caller's thread: the moment
  // chosen at this add.
  std::optional<dispatch::WallTime> fireAt =
      request.trigger ? request.trigger->fireDate(dispatch::wallNow()) : std::nullopt;
  bus_->submit([request = std::move(request), fireAt, completion = std::move(completion)](NotificationBus& bus) mutable {
    NotificationBus* on = &bus;  // the completion runs on this bus's thread, by its own code
    std::function<void(std::optional<Error>)> done;
    // With no completion, done stays empty and bus.add receives no callback.
    if (completion)
      done = [on, completion = std::move(completion)](std::optional<Error> error) {
        on->complete(completion, std::move(error));
      };
    bus.add(std::move(request), fireAt, std::move(done));
  });
}

void UserNotificationCenter::getPendingNotificationRequestsWithCompletionHandler(
    std::function<void(std::vector<NotificationRequest>)> completion) {
  bus_->submit([completion = std::move(completion)](NotificationBus& bus) { bus.complete(completion, bus.pending()); });
}

void UserNotificationCenter::removePendingNotificationRequestsWithIdentifiers(std::vector<std::string> identifiers) {
  bus_->submit([identifiers = std::move(identifiers)](NotificationBus& bus) { bus.removePending(identifiers); });
}

void UserNotificationCenter::getDeliveredNotificationsWithCompletionHandler(
    std::function<void(std::vector<Notification>)> completion) {
  bus_->submit([completion = std::move(completion)](NotificationBus& bus) { bus.complete(completion, bus.delivered()); });
}

void UserNotificationCenter::removeDeliveredNotificationsWithIdentifiers(std::vector<std::string> identifiers) {
  bus_->submit([identifiers = std::move(identifiers)](NotificationBus& bus) { bus.removeDelivered(identifiers); });
}

void UserNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
  bus_->submit([categories = std::move(categories)](NotificationBus& bus) mutable {
    bus.setCategories(std::move(categories));
  });
}

void UserNotificationCenter::getNotificationCategoriesWithCompletionHandler(
    std::function<void(std::vector<NotificationCategory>)> completion) {
  bus_->submit([completion = std::move(completion)](NotificationBus& bus) { bus.complete(completion, bus.categories()); });
}

// Returns what flush returns: true only when everything handed over so far has been handled and
// written within the limit.
bool UserNotificationCenter::writeChangesWithin(dispatch::Nanos limit) { return bus_->flush(limit); }

void UserNotificationCenter::flushForTesting() { bus_->flush(); }

std::string UserNotificationCenter::storePath() const { return bus_->storePath(); }

}  // namespace notifications
