#pragma once
// The notification centre's thread and everything that lives on it, in three
// parts: the bus connection, the server's name and the calls to it
// (NotificationBus.cpp); the kept requests and categories, their writes and
// the calendar triggers (NotificationBusRequests.cpp); the notifications on
// screen and the server's signals that become responses
// (NotificationBusResponses.cpp). Internal to platform/notifications.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/notifications/CategoryStore.h"
#include "platform/notifications/DeliveredNotificationStore.h"
#include "platform/notifications/PendingRequestStore.h"
#include "platform/notifications/StoreWriter.h"
#include "platform/notifications/UserNotificationCenter.h"

namespace notifications {

class NotificationBus : public std::enable_shared_from_this<NotificationBus> {
 public:
  NotificationBus(UserNotificationCenter::Options options, std::weak_ptr<UserNotificationCenter> owner);
  ~NotificationBus();

  // Stops the thread after the work handed to it so far, once every change
  // is written.
  void shutdown();
  // Runs `fn` on the centre's thread, always later and in the order handed over.
  void invoke(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT);
  // Hands `fn` to the centre's thread through a weak reference.
  void post(std::function<void(NotificationBus&)> fn, int priority = G_PRIORITY_DEFAULT);
  // Returns once the centre's thread has handled what was handed to it and
  // every change is on disk, true then; or, when `within` is given, once that
  // long has passed on the dispatch clock, false then. Never on the centre's
  // thread.
  bool flush(std::optional<dispatch::Nanos> within = std::nullopt);
  std::string storePath() const { return pendingStore_.path(); }

  // ---- everything below runs on the centre's thread ----

  void start();
  // Asks the server for its capabilities: whether one answers.
  bool serverAnswers();

  // Requests (NotificationBusRequests.cpp).
  // `fireAt`: the moment of the request's calendar trigger, worked out by the caller.
  void add(NotificationRequest request, std::optional<dispatch::WallTime> fireAt,
           std::function<void(std::optional<foundation::Error>)> completion);
  void removePending(const std::vector<std::string>& identifiers);
  std::vector<NotificationRequest> pending() const;
  void setCategories(std::vector<NotificationCategory> categories);
  const std::vector<NotificationCategory>& categories() const { return categories_; }
  // Shows what is due now (retrying what waits for a server when asked), then
  // arms the timer for the next moment.
  void checkTriggers(bool retryWaiting);

  // Notifications on screen (NotificationBusResponses.cpp).
  std::vector<Notification> delivered() const;
  void removeDelivered(const std::vector<std::string>& identifiers);

 private:
  // A calendar request kept until it is shown.
  struct Kept {
    std::shared_ptr<const NotificationRequest> request;
    dispatch::WallTime fireAt;
    uint64_t serial = 0;
    bool presenting = false;       // handed to the server, no answer yet
    bool waitingForServer = false;  // due while no server answered
  };
  enum class Outcome { Shown, NotShown, NoServer, Failed };
  using PresentDone = std::function<void(Outcome, std::optional<foundation::Error>)>;
  enum class CallResult { Ok, NoServer, Failed };

  // ---- connection (NotificationBus.cpp) ----
  GDBusConnection* connection();
  void disconnect();
  CallResult call(const char* method, GVariant* params, const GVariantType* replyType, GVariant** body,
                  std::string* sender, std::optional<foundation::Error>* errorOut);
  static void onNameAppeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer data);
  static void onNameVanished(GDBusConnection*, const gchar* name, gpointer data);
  void serverChanged(const std::string& owner);
  void present(NotificationRequest request, PresentDone done);
  void notify(const Notification& notification, unsigned options, const PresentDone& done);

  // ---- requests (NotificationBusRequests.cpp) ----
  void loadRequests();
  uint64_t keep(std::shared_ptr<const NotificationRequest> request, dispatch::WallTime fireAt);
  std::optional<Kept> forget(uint64_t serial);
  Kept* findKept(uint64_t serial);
  void presented(uint64_t serial, Outcome outcome, const std::optional<foundation::Error>& error);
  void scheduleCheck();
  void armTimer(std::optional<dispatch::WallTime> moment);
  void timerFired(dispatch::TimePoint due);

  // ---- responses (NotificationBusResponses.cpp) ----
  void loadDelivered();
  void forgetGoneServers();
  void shown(DeliveredNotification delivered, uint32_t replaced);
  static void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                       GVariant* parameters, gpointer data);
  std::optional<DeliveredNotification> take(const std::string& peer, uint32_t id);
  void actionInvoked(const std::string& peer, uint32_t id, const std::string& key);
  void closed(const std::string& peer, uint32_t id, uint32_t reason);
  void respond(Notification notification, std::string action);

  UserNotificationCenter::Options options_;
  std::weak_ptr<UserNotificationCenter> owner_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;

  // The centre's thread only (the stores are read there at start, and then
  // written only by the writer).
  PendingRequestStore pendingStore_;
  CategoryStore categoryStore_;
  DeliveredNotificationStore deliveredStore_;
  StoreWriter writer_;
  std::vector<Kept> pending_;                            // in the order added
  std::unordered_map<std::string, uint64_t> serialOf_;  // identifier -> serial in pending_
  uint64_t nextSerial_ = 1;
  std::vector<NotificationCategory> categories_;
  std::vector<DeliveredNotification> delivered_;  // in the order shown
  std::vector<std::string> capabilities_;
  GDBusConnection* connection_ = nullptr;
  guint actionSubscription_ = 0, closedSubscription_ = 0, nameWatch_ = 0;
  std::string busId_;
  std::string serverOwner_;      // the unique name that owns the server's name; empty: none
  std::string answeringServer_;  // the unique name that last answered GetCapabilities
  bool checkScheduled_ = false;
  std::multiset<dispatch::TimePoint> timerDues_;  // handed to the scheduler, not fired yet
};

}  // namespace notifications
