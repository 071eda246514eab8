#include "platform/notifications/UserNotificationCenter.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemClockChange.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Utf8.h"
#include "platform/notifications/PendingRequestStore.h"
#include "platform/ui/Application.h"
#include "platform/ui/BusConnection.h"
#include "platform/ui/Workspace.h"

namespace notifications {

using foundation::Error;

namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
// A server that takes longer than this is treated as absent.
constexpr int kCallTimeoutMs = 5000;
// The server's reason for a close by the user.
constexpr uint32_t kClosedByUser = 2;
constexpr const char* kErrorDomain = "UNErrorDomain";
constexpr long kErrorNotificationsNotAllowed = 1;
constexpr long kErrorInvalidTrigger = 2;
constexpr long kErrorStoreNotWritable = 3;

// GVariant strings must be UTF-8; text that is not is repaired, never refused.
std::string utf8(const std::string& text) {
  if (foundation::isValidUtf8(text)) return text;
  gchar* repaired = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(repaired);
  g_free(repaired);
  return out;
}

// For servers that read the body as markup.
std::string escapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

int64_t epochMs(dispatch::WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string applicationName() {
  auto& bundle = foundation::Bundle::main();
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    std::string name = bundle.objectForInfoDictionaryKey(key);
    if (!name.empty()) return name;
  }
  return bundle.bundleIdentifier();
}

}  // namespace

// The centre's thread and everything that lives on it.
class NotificationBus : public std::enable_shared_from_this<NotificationBus> {
 public:
  NotificationBus(UserNotificationCenter::Options options, std::weak_ptr<UserNotificationCenter> owner)
      : options_(std::move(options)), owner_(std::move(owner)), store_(options_.storeDirectory) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      disconnect();
      g_main_context_pop_thread_default(context_);
    });
    pthread_setname_np(thread_.native_handle(), "mq.notifications");
  }

  ~NotificationBus() {
    shutdown();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Stops the thread after the work handed to it so far; later work is dropped.
  void shutdown() {
    if (!thread_.joinable()) return;
    GMainLoop* loop = loop_;
    invoke([loop] { g_main_loop_quit(loop); });
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();  // the loop ends once this call returns
    } else {
      thread_.join();
    }
  }

  // Runs `fn` on the centre's thread, always later and in the order handed over
  // (an idle source, never run in place on the calling thread).
  void invoke(std::function<void()> fn) { ui::runOnBusContext(context_, std::move(fn)); }

  // Hands `fn` to the centre's thread through a weak reference.
  void post(std::function<void(NotificationBus&)> fn) {
    std::weak_ptr<NotificationBus> weak = shared_from_this();
    invoke([weak, fn = std::move(fn)] {
      if (auto self = weak.lock()) fn(*self);
    });
  }

  void flush() { ui::runOnBusContextAndWait(context_, [] {}); }

  std::string storePath() const { return store_.path(); }

  // ---- everything below runs on the centre's thread ----

  void start() {
    pending_ = store_.load();
    arm();
  }

  bool serverAnswers() {
    if (!connection()) return false;
    GVariant* body = nullptr;
    std::string sender;
    if (!call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), &body, &sender, nullptr)) return false;
    capabilities_.clear();
    GVariantIter* iter = nullptr;
    g_variant_get(body, "(as)", &iter);
    const gchar* cap;
    while (g_variant_iter_loop(iter, "&s", &cap)) capabilities_.push_back(cap);
    g_variant_iter_free(iter);
    g_variant_unref(body);
    return true;
  }

  void add(NotificationRequest request, std::function<void(std::optional<Error>)> completion) {
    auto done = [&](std::optional<Error> error) {
      if (completion) completion(std::move(error));
    };
    if (!request.trigger) {
      present(std::move(request), std::move(completion));
      return;
    }
    if (!request.trigger->fireDate()) {
      done(Error{kErrorDomain, kErrorInvalidTrigger, "The trigger names no moment in the calendar."});
      return;
    }
    std::vector<NotificationRequest> previous = pending_;
    std::erase_if(pending_, [&](const NotificationRequest& r) { return r.identifier == request.identifier; });
    pending_.push_back(std::move(request));
    if (!store_.save(pending_)) {
      pending_ = std::move(previous);
      done(Error{kErrorDomain, kErrorStoreNotWritable, "The pending notifications could not be kept."});
      return;
    }
    arm();
    done(std::nullopt);
  }

  void removePending(const std::vector<std::string>& identifiers) {
    size_t before = pending_.size();
    std::erase_if(pending_, [&](const NotificationRequest& r) {
      return std::find(identifiers.begin(), identifiers.end(), r.identifier) != identifiers.end();
    });
    if (pending_.size() == before) return;
    store_.save(pending_);
    arm();
  }

  const std::vector<NotificationRequest>& pending() const { return pending_; }

  std::vector<Notification> delivered() const {
    std::vector<Notification> out;
    for (const auto& [id, shown] : shown_) out.push_back(shown.notification);
    return out;
  }

  void removeDelivered(const std::vector<std::string>& identifiers) {
    for (auto it = shown_.begin(); it != shown_.end();) {
      const std::string& identifier = it->second.notification.request.identifier;
      if (std::find(identifiers.begin(), identifiers.end(), identifier) == identifiers.end()) {
        ++it;
        continue;
      }
      uint32_t id = it->first;
      // Forgotten first: the server's NotificationClosed for it is no response.
      it = shown_.erase(it);
      if (connection()) call("CloseNotification", g_variant_new("(u)", id), nullptr, nullptr, nullptr, nullptr);
    }
  }

  void setCategories(std::vector<NotificationCategory> categories) { categories_ = std::move(categories); }
  const std::vector<NotificationCategory>& categories() const { return categories_; }

  // Arms one timer for the earliest pending moment; fires at once what is due.
  void arm() {
    uint64_t generation = ++generation_;
    std::optional<dispatch::WallTime> earliest;
    for (const auto& r : pending_) {
      auto when = r.trigger ? r.trigger->fireDate() : std::nullopt;
      if (!when) continue;
      if (!earliest || *when < *earliest) earliest = when;
    }
    if (!earliest) return;
    auto delay = *earliest - dispatch::wallNow();
    if (delay <= dispatch::Nanos(0)) {
      fireDue();
      return;
    }
    std::weak_ptr<NotificationBus> weak = shared_from_this();
    dispatch::after(dispatch::mainQueue(), delay, [weak, generation] {
      auto self = weak.lock();
      if (!self) return;
      self->post([generation](NotificationBus& bus) {
        if (bus.generation_ == generation) bus.fireDue();
      });
    });
  }

 private:
  struct Shown {
    Notification notification;
    std::vector<std::string> actionIdentifiers;  // of its category when shown
    std::string sender;                          // the server's unique name
  };

  // Delivers every pending request whose moment has come, in order.
  void fireDue() {
    auto now = dispatch::wallNow();
    std::vector<NotificationRequest> due;
    std::vector<NotificationRequest> rest;
    for (auto& r : pending_) {
      auto when = r.trigger ? r.trigger->fireDate() : std::nullopt;
      if (!when || *when <= now) {
        if (when) due.push_back(std::move(r));
      } else {
        rest.push_back(std::move(r));
      }
    }
    pending_ = std::move(rest);
    store_.save(pending_);
    for (auto& r : due) {
      std::string identifier = r.identifier;
      present(std::move(r), [identifier](std::optional<Error> error) {
        if (error) foundation::systemLog("notifications: " + identifier + " was not shown: " + error->description);
      });
    }
    arm();
  }

  // Shows a request now: asks the delegate first while the application is active.
  void present(NotificationRequest request, std::function<void(std::optional<Error>)> completion) {
    if (!serverAnswers()) {
      if (completion)
        completion(Error{kErrorDomain, kErrorNotificationsNotAllowed,
                         "No notification server answers on the session bus."});
      return;
    }
    Notification notification{std::move(request), epochMs(dispatch::wallNow())};
    std::weak_ptr<NotificationBus> weak = shared_from_this();
    std::weak_ptr<UserNotificationCenter> owner = owner_;
    dispatch::mainQueue()->async([weak, owner, notification, completion]() mutable {
      auto center = owner.lock();
      auto delegate = center ? center->delegate() : nullptr;
      auto proceed = [weak, notification, completion](unsigned options) mutable {
        if (auto self = weak.lock())
          self->post([notification = std::move(notification), completion = std::move(completion),
                      options](NotificationBus& bus) mutable { bus.notify(notification, options, completion); });
      };
      if (delegate && ui::Application::shared().isActive()) {
        delegate->userNotificationCenterWillPresentNotification(*center, notification, std::move(proceed));
      } else {
        proceed(kPresentationOptionBanner | kPresentationOptionList | kPresentationOptionSound);
      }
    });
  }

  void notify(const Notification& notification, unsigned options,
              const std::function<void(std::optional<Error>)>& completion) {
    auto done = [&](std::optional<Error> error) {
      if (completion) completion(std::move(error));
    };
    if (!(options & (kPresentationOptionBanner | kPresentationOptionAlert | kPresentationOptionList))) {
      done(std::nullopt);  // the delegate chose not to show it
      return;
    }
    const NotificationRequest& request = notification.request;
    const NotificationContent& content = request.content;

    uint32_t replaces = 0;
    for (const auto& [id, shown] : shown_)
      if (shown.notification.request.identifier == request.identifier) replaces = id;

    // "default" first, so servers report a click on the body; then the category's actions.
    std::vector<std::string> actionIdentifiers;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    for (const auto& category : categories_) {
      if (category.identifier != content.categoryIdentifier || content.categoryIdentifier.empty()) continue;
      for (const auto& action : category.actions) {
        if (action.identifier.empty() || action.identifier == "default") continue;
        actionIdentifiers.push_back(action.identifier);
        g_variant_builder_add(&actions, "s", utf8(action.identifier).c_str());
        g_variant_builder_add(&actions, "s", utf8(action.title).c_str());
      }
    }

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    bool withSound = (options & kPresentationOptionSound) && content.sound;
    if (!withSound) {
      g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    } else {
      // Only ever a themed sound name, never a file.
      std::string name = content.sound->isDefault() ? "message-new-instant" : utf8(content.sound->name);
      g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(name.c_str()));
    }

    bool markup = std::find(capabilities_.begin(), capabilities_.end(), "body-markup") != capabilities_.end();
    std::string body = markup ? escapeMarkup(utf8(content.body)) : utf8(content.body);
    std::string name = options_.applicationName.empty() ? applicationName() : options_.applicationName;
    GVariant* params = g_variant_new("(susssasa{sv}i)", utf8(name).c_str(), replaces, "", utf8(content.title).c_str(),
                                     body.c_str(), &actions, &hints, -1);
    GVariant* reply = nullptr;
    std::string sender;
    std::optional<Error> error;
    if (!connection() || !call("Notify", params, G_VARIANT_TYPE("(u)"), &reply, &sender, &error)) {
      if (!connection()) g_variant_unref(g_variant_ref_sink(params));
      done(error ? error : Error{kErrorDomain, kErrorNotificationsNotAllowed, "The notification server went away."});
      return;
    }
    uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    if (replaces && replaces != id) shown_.erase(replaces);
    shown_[id] = Shown{notification, std::move(actionIdentifiers), sender};
    done(std::nullopt);
  }

  // A method call to the server; the reply body (of `replyType`) and the
  // replying peer's unique name. Consumes a floating `params`.
  bool call(const char* method, GVariant* params, const GVariantType* replyType, GVariant** body,
            std::string* sender, std::optional<Error>* errorOut) {
    GDBusMessage* message = g_dbus_message_new_method_call(kServerName, kServerPath, kServerInterface, method);
    if (params) g_dbus_message_set_body(message, params);
    GError* error = nullptr;
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
        connection_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, &error);
    g_object_unref(message);
    bool ok = false;
    if (reply && !g_dbus_message_to_gerror(reply, &error)) {
      GVariant* replyBody = g_dbus_message_get_body(reply);
      if (replyType == nullptr) {
        ok = true;
      } else if (replyBody && g_variant_is_of_type(replyBody, replyType)) {
        ok = true;
        if (body) *body = g_variant_ref(replyBody);
      } else {
        error = g_error_new(G_DBUS_ERROR, G_DBUS_ERROR_INVALID_SIGNATURE, "unexpected reply to %s", method);
      }
      if (ok && sender && g_dbus_message_get_sender(reply)) *sender = g_dbus_message_get_sender(reply);
    }
    if (reply) g_object_unref(reply);
    if (error) {
      if (errorOut) *errorOut = Error{"GDBusError", error->code, error->message ? error->message : ""};
      g_error_free(error);
    }
    return ok;
  }

  // The connection, opened (and subscribed) when needed; null without a bus.
  GDBusConnection* connection() {
    if (connection_ && g_dbus_connection_is_closed(connection_)) disconnect();
    if (connection_) return connection_;
    connection_ = ui::connectToBus(ui::BusKind::Session, options_.busAddress.value_or(""));
    if (!connection_) return nullptr;
    actionSubscription_ = g_dbus_connection_signal_subscribe(connection_, kServerName, kServerInterface,
                                                             "ActionInvoked", kServerPath, nullptr,
                                                             G_DBUS_SIGNAL_FLAGS_NONE, &onSignal, this, nullptr);
    closedSubscription_ = g_dbus_connection_signal_subscribe(connection_, kServerName, kServerInterface,
                                                             "NotificationClosed", kServerPath, nullptr,
                                                             G_DBUS_SIGNAL_FLAGS_NONE, &onSignal, this, nullptr);
    return connection_;
  }

  void disconnect() {
    if (!connection_) return;
    g_dbus_connection_signal_unsubscribe(connection_, actionSubscription_);
    g_dbus_connection_signal_unsubscribe(connection_, closedSubscription_);
    g_object_unref(connection_);
    connection_ = nullptr;
    // Ids belong to the server of that connection.
    shown_.clear();
  }

  static void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                       GVariant* parameters, gpointer data) {
    auto* self = static_cast<NotificationBus*>(data);
    std::string peer = sender ? sender : "";
    if (g_strcmp0(member, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      uint32_t id = 0;
      const gchar* key = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &key);
      self->actionInvoked(peer, id, key);
    } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      uint32_t id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      self->closed(peer, id, reason);
    }
  }

  // Only the server that showed a notification may answer for it.
  std::optional<Shown> take(const std::string& peer, uint32_t id) {
    auto it = shown_.find(id);
    if (it == shown_.end() || it->second.sender != peer) return std::nullopt;
    Shown shown = std::move(it->second);
    shown_.erase(it);
    return shown;
  }

  void actionInvoked(const std::string& peer, uint32_t id, const std::string& key) {
    auto it = shown_.find(id);
    if (it == shown_.end() || it->second.sender != peer) return;
    std::string action;
    if (key == "default") {
      action = kNotificationDefaultActionIdentifier;
    } else if (std::find(it->second.actionIdentifiers.begin(), it->second.actionIdentifiers.end(), key) !=
               it->second.actionIdentifiers.end()) {
      action = key;
    } else {
      return;  // not an action this notification offered
    }
    // Answered: the close that servers send after an action is no dismissal.
    auto shown = take(peer, id);
    respond(std::move(shown->notification), std::move(action));
  }

  void closed(const std::string& peer, uint32_t id, uint32_t reason) {
    auto shown = take(peer, id);
    // Expiry and closes by a call are no response.
    if (shown && reason == kClosedByUser) respond(std::move(shown->notification), kNotificationDismissActionIdentifier);
  }

  void respond(Notification notification, std::string action) {
    std::weak_ptr<UserNotificationCenter> owner = owner_;
    NotificationResponse response{std::move(notification), std::move(action)};
    dispatch::mainQueue()->async([owner, response] {
      auto center = owner.lock();
      auto delegate = center ? center->delegate() : nullptr;
      if (delegate) delegate->userNotificationCenterDidReceiveNotificationResponse(*center, response, [] {});
    });
  }

  UserNotificationCenter::Options options_;
  std::weak_ptr<UserNotificationCenter> owner_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;

  // The centre's thread only.
  PendingRequestStore store_;
  std::vector<NotificationRequest> pending_;
  std::vector<NotificationCategory> categories_;
  std::map<uint32_t, Shown> shown_;
  std::vector<std::string> capabilities_;
  GDBusConnection* connection_ = nullptr;
  guint actionSubscription_ = 0, closedSubscription_ = 0;
  uint64_t generation_ = 0;
};

// ---- the centre ----

namespace {
std::mutex& currentMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<UserNotificationCenter>& currentSlot() {
  static auto* slot = new std::shared_ptr<UserNotificationCenter>;
  return *slot;
}
}  // namespace

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::currentNotificationCenter() {
  std::lock_guard<std::mutex> lock(currentMutex());
  auto& slot = currentSlot();
  if (!slot) {
    Options options;
    if (auto library = foundation::libraryDirectory()) options.storeDirectory = foundation::joinPath(*library, "Notifications");
    slot = create(std::move(options));
  }
  return slot;
}

void UserNotificationCenter::setCurrentNotificationCenterForTesting(std::shared_ptr<UserNotificationCenter> center) {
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
  std::weak_ptr<NotificationBus> weak = bus_;
  auto rearm = [weak](const foundation::Notification&) {
    if (auto bus = weak.lock()) bus->post([](NotificationBus& b) { b.arm(); });
  };
  foundation::NotificationCenter::defaultCenter().addObserver(this, foundation::kSystemClockDidChangeNotification,
                                                              nullptr, rearm);
  ui::Workspace::shared().notificationCenter().addObserver(this, ui::kWorkspaceDidWakeNotification, nullptr, rearm);
}

UserNotificationCenter::~UserNotificationCenter() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  ui::Workspace::shared().notificationCenter().removeObserver(this);
  if (bus_) bus_->shutdown();
}

void UserNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
  std::lock_guard<std::mutex> lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<UserNotificationCenterDelegate> UserNotificationCenter::delegate() const {
  std::lock_guard<std::mutex> lock(delegateMutex_);
  return delegate_.lock();
}

void UserNotificationCenter::requestAuthorizationWithOptions(
    unsigned options, std::function<void(bool, std::optional<Error>)> completion) {
  bus_->post([completion = std::move(completion)](NotificationBus& bus) {
    bool granted = bus.serverAnswers();
    if (completion) completion(granted, std::nullopt);
  });
}

void UserNotificationCenter::getNotificationSettingsWithCompletionHandler(
    std::function<void(NotificationSettings)> completion) {
  bus_->post([completion = std::move(completion)](NotificationBus& bus) {
    NotificationSettings settings;
    settings.authorizationStatus = bus.serverAnswers() ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
    if (completion) completion(settings);
  });
}

void UserNotificationCenter::addNotificationRequest(NotificationRequest request,
                                                    std::function<void(std::optional<Error>)> completion) {
  bus_->post([request = std::move(request), completion = std::move(completion)](NotificationBus& bus) mutable {
    bus.add(std::move(request), std::move(completion));
  });
}

void UserNotificationCenter::getPendingNotificationRequestsWithCompletionHandler(
    std::function<void(std::vector<NotificationRequest>)> completion) {
  bus_->post([completion = std::move(completion)](NotificationBus& bus) {
    if (completion) completion(bus.pending());
  });
}

void UserNotificationCenter::removePendingNotificationRequestsWithIdentifiers(std::vector<std::string> identifiers) {
  bus_->post([identifiers = std::move(identifiers)](NotificationBus& bus) { bus.removePending(identifiers); });
}

void UserNotificationCenter::getDeliveredNotificationsWithCompletionHandler(
    std::function<void(std::vector<Notification>)> completion) {
  bus_->post([completion = std::move(completion)](NotificationBus& bus) {
    if (completion) completion(bus.delivered());
  });
}

void UserNotificationCenter::removeDeliveredNotificationsWithIdentifiers(std::vector<std::string> identifiers) {
  bus_->post([identifiers = std::move(identifiers)](NotificationBus& bus) { bus.removeDelivered(identifiers); });
}

void UserNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
  bus_->post([categories = std::move(categories)](NotificationBus& bus) mutable {
    bus.setCategories(std::move(categories));
  });
}

void UserNotificationCenter::getNotificationCategoriesWithCompletionHandler(
    std::function<void(std::vector<NotificationCategory>)> completion) {
  bus_->post([completion = std::move(completion)](NotificationBus& bus) {
    if (completion) completion(bus.categories());
  });
}

void UserNotificationCenter::flushForTesting() { bus_->flush(); }

std::string UserNotificationCenter::storePath() const { return bus_->storePath(); }

}  // namespace notifications
