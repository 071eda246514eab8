#pragma once
// The notification centre's thread and everything that lives on it, in three
// parts: the bus connection, the server's name and the calls to it
// (NotificationBus.cpp); the kept requests and categories, their writes and
// the calendar triggers (NotificationBusRequests.cpp); the notifications on
// screen and the server's signals that become responses
// (NotificationBusResponses.cpp). Internal to platform/notifications.
//
// Order: the work of each caller reaches the thread in the order handed
// over. What a caller's completion hands over runs as soon as the completion
// returns, ahead of anything handed over since, so a call that the caller
// made in two steps (a fetch, then a removal of what it found) is not
// overtaken by the caller's next call. A notification on its way to the
// screen (from the step that shows it, through the delegate on the main
// thread, to the server's answer to Notify) is withdrawn by a removal of its
// identifier, pending or delivered: before it is sent, it never is; after (a
// removal made by a completion meanwhile), it is closed once its id is
// known. One Notify is with the server at a time, so a notification replaces
// the one shown before it with its identifier; the callers' calls wait while
// it is, so that once the server has a notification every later call finds
// it shown. The thread itself never waits for Notify: the server's signals,
// the writes and flush() go on.
#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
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
  // A caller's call: handed to the thread, where it waits while a Notify is
  // with the server; or, made by a caller's completion on the centre's
  // thread, run as soon as that completion returns.
  void submit(std::function<void(NotificationBus&)> fn);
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
  // Calls a caller's completion; see submit().
  template <typename F, typename... A>
  void complete(const F& completion, A&&... args) {
    if (!completion) return;
    ++completing_;
    completion(std::forward<A>(args)...);
    --completing_;
    runFollowUps();
  }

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
  // A notification on its way to the screen.
  struct Showing {
    uint64_t serial = 0;
    Notification notification;
    // Of its category when it was presented: (identifier, title).
    std::vector<std::pair<std::string, std::string>> actions;
    PresentDone done;
    std::optional<unsigned> options;  // the delegate's answer; none while it is asked
    bool sent = false;                // Notify is with the server
    uint32_t replaces = 0;            // the server's id it replaces, once sent
    bool withdrawn = false;           // removed while sent: closed once its id is known
  };
  // The user data of a Notify in flight.
  struct NotifyCall {
    NotificationBus* bus;
    uint64_t serial;
  };

  // ---- connection (NotificationBus.cpp) ----
  GDBusConnection* connection();
  void disconnect();
  // `destination`: none, the server's name.
  CallResult call(const char* method, GVariant* params, const GVariantType* replyType, GVariant** body,
                  std::string* sender, std::optional<foundation::Error>* errorOut,
                  const char* destination = nullptr);
  // What a reply (or its absence, with `error`) says. Takes `error`.
  CallResult settle(const char* method, GDBusMessage* reply, GError* error, const GVariantType* replyType,
                    GVariant** body, std::string* sender, std::optional<foundation::Error>* errorOut);
  void runFollowUps();
  void take(const std::function<void(NotificationBus&)>& fn);
  static void onNameAppeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer data);
  static void onNameVanished(GDBusConnection*, const gchar* name, gpointer data);
  void serverChanged(const std::string& owner);
  void present(NotificationRequest request, PresentDone done);
  std::vector<Showing>::iterator findShowing(uint64_t serial);
  void answered(uint64_t serial, unsigned options);
  void sendNext();
  GVariant* notifyParameters(const Showing& showing) const;
  static void onNotifyReply(GObject* source, GAsyncResult* result, gpointer data);
  void notifyAnswered(uint64_t serial, GDBusMessage* reply, GError* error);
  void gaveUp(uint64_t serial);
  void notifySettled();
  bool notifying() const;
  // Takes the notifications on their way with these identifiers off their way.
  void withdraw(const std::vector<std::string>& identifiers);
  void closeOn(const std::string& server, uint32_t id);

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
  std::vector<Showing> showing_;  // in the order presented; at most one sent
  uint64_t nextShowing_ = 1;
  std::vector<std::function<void()>> whenNotified_;  // run once the Notify with the server settles
  GCancellable* cancellable_;                        // of the calls in flight, cancelled at the end
  unsigned callsInFlight_ = 0;
  bool ending_ = false;
  int completing_ = 0;  // depth of callers' completions running
  bool runningFollowUps_ = false;
  std::deque<std::function<void(NotificationBus&)>> followUps_;
  std::deque<std::function<void(NotificationBus&)>> callsWaiting_;  // while a Notify is with the server
};

}  // namespace notifications
