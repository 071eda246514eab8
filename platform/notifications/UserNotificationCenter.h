#pragma once
// The user-notification centre: authorisation, categories with actions,
// requests delivered at once or on a calendar trigger, removal of pending and
// delivered notifications, and the user's responses reported to a delegate.
//
// On Linux it speaks org.freedesktop.Notifications on the session bus through
// GIO. The server keeps only its own numeric ids, so the centre keeps the map
// from each shown notification's id to its request (identifier, user info,
// category), tied to the bus and to the server that gave the id. It watches
// who owns the server's name. Authorisation is "authorized" while a
// notification server answers on the bus and "denied" when none does.
//
// Threading: every D-Bus call and every field of the bus side lives on the
// centre's own thread with its own GLib main context; callers on any thread
// only hand work to it. Completion handlers run on that thread. The delegate
// is called on the main thread. One timer on the main queue (it reads the
// installed clock) wakes the centre's thread at the next calendar moment;
// jumps of the wall clock and wakes make it look again.
//
// Order: a caller's calls take effect in the order it made them. A call
// made from a completion handler runs as soon as that handler returns, ahead
// of anything handed over since. A notification is on its way to the screen
// while the delegate is asked about it: a removal of its identifier then,
// pending or delivered, takes it off its way and it is never shown. Once the
// server has it, later calls wait for the server's answer and find it shown;
// the centre's thread itself goes on meanwhile. The server is given 5 seconds
// to answer; a notification it shows later than that was reported as not
// shown, and is closed when the answer comes.
//
// Kept in files of the user's Library folder and read when a centre starts:
// the pending calendar requests, the last set of categories registered, and
// the notifications still on screen. Changes are written in coalesced writes
// off the centre's thread; an add completes once the write holding it is on
// disk.
//
// Calendar moments are whole seconds of the wall clock. A calendar request's
// moment is chosen when it is added, as the next match of its components (in
// the hour repeated when summer time ends, the later one once the earlier has
// passed), and kept with it; one with no match ahead is not kept. A kept one
// is shown once its moment has come (at launch, after a wake or a jump of the
// clock too) when that moment is within the last 24 hours, and dropped when
// older; one due while no server answers stays kept until a server appears.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/notifications/UserNotification.h"

namespace notifications {

class UserNotificationCenter;
class NotificationBus;

// Called on the main thread. Each method must call its completion handler.
class UserNotificationCenterDelegate {
 public:
  virtual ~UserNotificationCenterDelegate() = default;
  // A notification is about to be shown while the application is active: the
  // completion's options say how (none: not shown).
  virtual void userNotificationCenterWillPresentNotification(UserNotificationCenter& center,
                                                             const Notification& notification,
                                                             std::function<void(unsigned options)> completionHandler) {
    completionHandler(kPresentationOptionNone);
  }
  // The user clicked a notification, one of its actions, or dismissed it.
  virtual void userNotificationCenterDidReceiveNotificationResponse(UserNotificationCenter& center,
                                                                    const NotificationResponse& response,
                                                                    std::function<void()> completionHandler) {
    completionHandler();
  }
};

class UserNotificationCenter : public std::enable_shared_from_this<UserNotificationCenter> {
 public:
  struct Options {
    // The bus to use; none: the session bus named by DBUS_SESSION_BUS_ADDRESS
    // (no bus at all without it).
    std::optional<std::string> busAddress;
    // Where pending calendar requests are kept; empty: nowhere.
    std::string storeDirectory;
    // The name the server shows for the sender.
    std::string applicationName;
    // The queue the files are written on; none: one of the centre's own.
    // Tests hold it to stand for a slow disk.
    dispatch::QueuePtr storeQueue;
  };

  // The process's centre: the session bus, the store under the Library folder.
  static std::shared_ptr<UserNotificationCenter> currentNotificationCenter();
  // The process's centre when one has been made; never makes one.
  static std::shared_ptr<UserNotificationCenter> currentNotificationCenterIfMade();
  // Replaces the process's centre (null: made afresh on next use). For tests.
  static void setCurrentNotificationCenterForTesting(std::shared_ptr<UserNotificationCenter> center);
  // A centre of its own; it loads and arms its kept requests at once.
  static std::shared_ptr<UserNotificationCenter> create(Options options);

  ~UserNotificationCenter();
  UserNotificationCenter(const UserNotificationCenter&) = delete;
  UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

  // Held weakly. Any thread.
  void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate);
  std::shared_ptr<UserNotificationCenterDelegate> delegate() const;

  // Granted while a server answers; no error when none does (granted false).
  void requestAuthorizationWithOptions(unsigned options,
                                       std::function<void(bool granted, std::optional<foundation::Error>)> completion);
  void getNotificationSettingsWithCompletionHandler(std::function<void(NotificationSettings)> completion);

  // A request without a trigger is shown at once (the completion reports an
  // error when no server answers or the server refuses it); one with a
  // calendar trigger is kept until its moment, whatever the authorisation,
  // and replaces a pending request with the same identifier (its completion
  // comes once that is on disk; one with no match from the current second on
  // is not kept and completes without error).
  void addNotificationRequest(NotificationRequest request,
                              std::function<void(std::optional<foundation::Error>)> completion = nullptr);
  void getPendingNotificationRequestsWithCompletionHandler(
      std::function<void(std::vector<NotificationRequest>)> completion);
  void removePendingNotificationRequestsWithIdentifiers(std::vector<std::string> identifiers);
  void getDeliveredNotificationsWithCompletionHandler(std::function<void(std::vector<Notification>)> completion);
  void removeDeliveredNotificationsWithIdentifiers(std::vector<std::string> identifiers);

  // Replaces every registered category; the set is kept for later launches.
  void setNotificationCategories(std::vector<NotificationCategory> categories);
  void getNotificationCategoriesWithCompletionHandler(
      std::function<void(std::vector<NotificationCategory>)> completion);

  // Blocks until the centre's thread has handled everything handed to it so
  // far and every change is on disk, waiting for a write in flight, but no
  // longer than `limit` on the dispatch clock; false when it gave up. Any
  // thread but the centre's. For the process's exit, which never ends the
  // centre's thread (whose end would write what is left).
  bool writeChangesWithin(dispatch::Nanos limit);
  // The same without a limit. For tests.
  void flushForTesting();
  // Where the kept requests are written.
  std::string storePath() const;

 private:
  friend class NotificationBus;
  UserNotificationCenter() = default;
  void observeClockAndWake();

  mutable std::mutex delegateMutex_;
  std::weak_ptr<UserNotificationCenterDelegate> delegate_;
  std::shared_ptr<NotificationBus> bus_;
};

}  // namespace notifications
