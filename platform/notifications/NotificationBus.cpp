// The centre's thread, its bus connection, the server's name and the calls
// to the server.
#include "platform/notifications/NotificationBus.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Utf8.h"
#include "platform/ui/Application.h"
#include "platform/ui/BusConnection.h"

namespace notifications {

using foundation::Error;

namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr const char* kBusName = "org.freedesktop.DBus";
// A server that takes longer than this is treated as absent. A Notify's
// answer is still listened for until kLateNotifyMs, so that what a late
// server shows after all is closed.
constexpr int kCallTimeoutMs = 5000;
constexpr int kLateNotifyMs = 120000;
constexpr const char* kErrorDomain = "UNErrorDomain";
constexpr long kErrorNotificationsNotAllowed = 1;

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

// Errors that say nobody answers for the server's name (rather than that the
// server answered with a refusal).
bool meansNoServer(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;  // closed connection, timeout
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_SERVER:
      return true;
    default:
      return false;
  }
}

Error noServerError() {
  return Error{kErrorDomain, kErrorNotificationsNotAllowed, "No notification server answers on the session bus."};
}

// The bus whose thread this is, if any.
thread_local NotificationBus* tCurrentBus = nullptr;

}  // namespace

NotificationBus::NotificationBus(UserNotificationCenter::Options options, std::weak_ptr<UserNotificationCenter> owner)
    : options_(std::move(options)),
      owner_(std::move(owner)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      pendingStore_(options_.storeDirectory),
      categoryStore_(options_.storeDirectory),
      deliveredStore_(options_.storeDirectory),
      writer_(context_, options_.storeQueue),
      cancellable_(g_cancellable_new()) {
  thread_ = std::thread([this] {
    dispatch::nameCurrentThread("mq.notifications");
    tCurrentBus = this;
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    // The callback of a call in flight holds this object: it runs before we go.
    ending_ = true;
    if (callsInFlight_ > 0) g_cancellable_cancel(cancellable_);
    while (callsInFlight_ > 0) g_main_context_iteration(context_, TRUE);
    writer_.finish();
    disconnect();
    g_main_context_pop_thread_default(context_);
  });
}

NotificationBus::~NotificationBus() {
  shutdown();
  g_object_unref(cancellable_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void NotificationBus::shutdown() {
  if (!thread_.joinable()) return;
  GMainLoop* loop = loop_;
  invoke([loop] { g_main_loop_quit(loop); });
  if (std::this_thread::get_id() == thread_.get_id()) {
    thread_.detach();  // the loop ends once this call returns
  } else {
    thread_.join();
  }
}

void NotificationBus::invoke(std::function<void()> fn, int priority) {
  ui::runOnBusContext(context_, std::move(fn), priority);
}

void NotificationBus::post(std::function<void(NotificationBus&)> fn, int priority) {
  std::weak_ptr<NotificationBus> weak = shared_from_this();
  invoke(
      [weak, fn = std::move(fn)] {
        if (auto self = weak.lock()) fn(*self);
      },
      priority);
}

void NotificationBus::submit(std::function<void(NotificationBus&)> fn) {
  if (tCurrentBus == this && (completing_ > 0 || runningFollowUps_)) {
    followUps_.push_back(std::move(fn));
    return;
  }
  post([fn = std::move(fn)](NotificationBus& bus) { bus.take(fn); });
}

// A caller's call waits while a Notify is with the server, as the calls
// before it do: once the server has a notification, later calls see it shown.
void NotificationBus::take(const std::function<void(NotificationBus&)>& fn) {
  if (notifying() || !callsWaiting_.empty()) {
    callsWaiting_.push_back(fn);
    return;
  }
  fn(*this);
}

void NotificationBus::runFollowUps() {
  if (completing_ > 0 || runningFollowUps_) return;
  runningFollowUps_ = true;
  while (!followUps_.empty()) {
    auto fn = std::move(followUps_.front());
    followUps_.pop_front();
    fn(*this);
  }
  runningFollowUps_ = false;
}

bool NotificationBus::flush(std::optional<dispatch::Nanos> within) {
  // Shared with the blocks handed out below, which may run after a flush
  // that gave up has returned.
  struct Wait {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t answers = 0;
    bool idle = false;
    uint64_t resumed = 0;
    bool expired = false;
  };
  auto wait = std::make_shared<Wait>();
  if (within) {
    dispatch::after(dispatch::globalQueue(dispatch::QoS::UserInitiated), *within, [wait] {
      std::lock_guard<std::mutex> lock(wait->mutex);
      wait->expired = true;
      wait->changed.notify_all();
    });
  }
  // False when the time ran out first.
  auto until = [&](const uint64_t& count, uint64_t wanted) {
    std::unique_lock<std::mutex> lock(wait->mutex);
    wait->changed.wait(lock, [&] { return count >= wanted || wait->expired; });
    return count >= wanted;
  };
  for (uint64_t round = 1;; ++round) {
    // Lower than the writer's own start, so a write it scheduled has begun;
    // and below everything else handed to the thread, so what that work
    // hands on (a removal after a fetch) comes first too.
    post(
        [wait](NotificationBus& bus) {
          bool idle = bus.writer_.idle() && !bus.notifying();
          if (!idle) {
            // Wakes the flush once the Notify with the server, else the write in flight, has ended.
            auto resume = [wait] {
              std::lock_guard<std::mutex> lock(wait->mutex);
              ++wait->resumed;
              wait->changed.notify_all();
            };
            if (bus.notifying()) {
              bus.whenNotified_.push_back(std::move(resume));
            } else {
              bus.writer_.afterWriteInFlight(std::move(resume));
            }
          }
          std::lock_guard<std::mutex> lock(wait->mutex);
          wait->idle = idle;
          ++wait->answers;
          wait->changed.notify_all();
        },
        G_PRIORITY_LOW + 1);
    if (!until(wait->answers, round)) return false;
    {
      std::lock_guard<std::mutex> lock(wait->mutex);
      if (wait->idle) return true;
    }
    if (!until(wait->resumed, round)) return false;
  }
}

void NotificationBus::start() {
  loadRequests();
  loadDelivered();
  connection();
  checkTriggers(false);
}

bool NotificationBus::serverAnswers() {
  if (!connection()) return false;
  GVariant* body = nullptr;
  if (call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), &body, &answeringServer_, nullptr) != CallResult::Ok)
    return false;
  capabilities_.clear();
  GVariantIter* iter = nullptr;
  g_variant_get(body, "(as)", &iter);
  const gchar* cap;
  while (g_variant_iter_loop(iter, "&s", &cap)) capabilities_.push_back(cap);
  g_variant_iter_free(iter);
  g_variant_unref(body);
  return true;
}

// ---- the connection ----

GDBusConnection* NotificationBus::connection() {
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
  // The bus's id ties the server's ids to this bus. Being a round trip, it
  // also returns only once the subscriptions above are in force.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, kBusName, "/org/freedesktop/DBus", kBusName, "GetId",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                kCallTimeoutMs, nullptr, &error);
  if (reply) {
    const gchar* id = nullptr;
    g_variant_get(reply, "(&s)", &id);
    busId_ = id;
    g_variant_unref(reply);
  } else {
    foundation::systemLog(std::string("notifications: the bus did not tell its id: ") +
                          (error && error->message ? error->message : ""));
    busId_.clear();
  }
  if (error) g_error_free(error);
  size_t before = delivered_.size();
  std::erase_if(delivered_, [&](const DeliveredNotification& d) { return d.busId != busId_; });
  if (delivered_.size() != before) writer_.changed(StoreWriter::kDelivered);
  // Starts with the current owner (or none), then follows every change.
  nameWatch_ = g_bus_watch_name_on_connection(connection_, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              &onNameAppeared, &onNameVanished, this, nullptr);
  return connection_;
}

void NotificationBus::disconnect() {
  if (!connection_) return;
  if (nameWatch_) g_bus_unwatch_name(nameWatch_);
  nameWatch_ = 0;
  g_dbus_connection_signal_unsubscribe(connection_, actionSubscription_);
  g_dbus_connection_signal_unsubscribe(connection_, closedSubscription_);
  g_object_unref(connection_);
  connection_ = nullptr;
  serverOwner_.clear();
}

void NotificationBus::onNameAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  static_cast<NotificationBus*>(data)->serverChanged(owner ? owner : "");
}

void NotificationBus::onNameVanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<NotificationBus*>(data)->serverChanged("");
}

void NotificationBus::serverChanged(const std::string& owner) {
  serverOwner_ = owner;
  forgetGoneServers();
  // What fell due while nobody answered is shown now.
  if (!owner.empty()) checkTriggers(true);
}

// A method call to the server; the reply body (of `replyType`) and the
// replying peer's unique name. Consumes a floating `params`.
NotificationBus::CallResult NotificationBus::call(const char* method, GVariant* params,
                                                  const GVariantType* replyType, GVariant** body,
                                                  std::string* sender, std::optional<Error>* errorOut,
                                                  const char* destination) {
  if (!connection_) {
    if (params) g_variant_unref(g_variant_ref_sink(params));
    if (errorOut) *errorOut = noServerError();
    return CallResult::NoServer;
  }
  GDBusMessage* message =
      g_dbus_message_new_method_call(destination ? destination : kServerName, kServerPath, kServerInterface, method);
  if (params) g_dbus_message_set_body(message, params);
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
      connection_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, &error);
  g_object_unref(message);
  CallResult result = settle(method, reply, error, replyType, body, sender, errorOut);
  if (reply) g_object_unref(reply);
  return result;
}

NotificationBus::CallResult NotificationBus::settle(const char* method, GDBusMessage* reply, GError* error,
                                                    const GVariantType* replyType, GVariant** body,
                                                    std::string* sender, std::optional<Error>* errorOut) {
  CallResult result = CallResult::Failed;
  if (reply && !g_dbus_message_to_gerror(reply, &error)) {
    GVariant* replyBody = g_dbus_message_get_body(reply);
    if (replyType == nullptr) {
      result = CallResult::Ok;
    } else if (replyBody && g_variant_is_of_type(replyBody, replyType)) {
      result = CallResult::Ok;
      if (body) *body = g_variant_ref(replyBody);
    } else {
      error = g_error_new(G_DBUS_ERROR, G_DBUS_ERROR_INVALID_SIGNATURE, "unexpected reply to %s", method);
    }
    if (result == CallResult::Ok && sender && g_dbus_message_get_sender(reply)) *sender = g_dbus_message_get_sender(reply);
  } else if (error) {
    // An error the bus sent, or no reply at all: nobody answers for the name.
    bool fromBus = reply && g_strcmp0(g_dbus_message_get_sender(reply), kBusName) == 0;
    if (!reply || fromBus || meansNoServer(error)) result = CallResult::NoServer;
  }
  if (error) {
    if (errorOut) *errorOut = Error{"GDBusError", error->code, error->message ? error->message : ""};
    g_error_free(error);
  }
  return result;
}

// Asks `server` (none: whoever owns the server's name) to close `id`.
void NotificationBus::closeOn(const std::string& server, uint32_t id) {
  if (!connection()) return;
  call("CloseNotification", g_variant_new("(u)", id), nullptr, nullptr, nullptr, nullptr,
       server.empty() ? nullptr : server.c_str());
}

// ---- showing ----

// Shows a request now: asks the delegate first while the application is active.
// The server's capabilities are asked once per server that owns the name.
void NotificationBus::present(NotificationRequest request, PresentDone done) {
  bool known = !serverOwner_.empty() && serverOwner_ == answeringServer_;
  if (!known && !serverAnswers()) {
    done(Outcome::NoServer, noServerError());
    return;
  }
  Showing showing;
  showing.serial = nextShowing_++;
  showing.notification = Notification{std::move(request), epochMs(dispatch::wallNow())};
  // The category's actions as they are now; "default" is added when sent.
  const std::string& category = showing.notification.request.content.categoryIdentifier;
  for (const auto& c : categories_) {
    if (category.empty() || c.identifier != category) continue;
    for (const auto& action : c.actions)
      if (!action.identifier.empty() && action.identifier != "default")
        showing.actions.emplace_back(action.identifier, action.title);
  }
  showing.done = std::move(done);
  uint64_t serial = showing.serial;
  Notification notification = showing.notification;
  showing_.push_back(std::move(showing));

  std::weak_ptr<NotificationBus> weak = shared_from_this();
  std::weak_ptr<UserNotificationCenter> owner = owner_;
  dispatch::mainQueue()->async([weak, owner, notification, serial]() mutable {
    auto center = owner.lock();
    auto delegate = center ? center->delegate() : nullptr;
    // Ahead of the bookkeeping that may be waiting on the centre's thread.
    auto proceed = [weak, serial](unsigned options) {
      if (auto self = weak.lock())
        self->post([serial, options](NotificationBus& bus) { bus.answered(serial, options); }, G_PRIORITY_HIGH);
    };
    if (delegate && ui::Application::shared().isActive()) {
      delegate->userNotificationCenterWillPresentNotification(*center, notification, std::move(proceed));
    } else {
      proceed(kPresentationOptionBanner | kPresentationOptionList | kPresentationOptionSound);
    }
  });
}

std::vector<NotificationBus::Showing>::iterator NotificationBus::findShowing(uint64_t serial) {
  return std::find_if(showing_.begin(), showing_.end(), [&](const Showing& s) { return s.serial == serial; });
}

bool NotificationBus::notifying() const {
  return std::any_of(showing_.begin(), showing_.end(), [](const Showing& s) { return s.sent; });
}

void NotificationBus::answered(uint64_t serial, unsigned options) {
  auto it = findShowing(serial);
  if (it == showing_.end()) return;  // withdrawn meanwhile
  if (!(options & (kPresentationOptionBanner | kPresentationOptionAlert | kPresentationOptionList))) {
    // The delegate chose not to show it.
    PresentDone done = std::move(it->done);
    showing_.erase(it);
    done(Outcome::NotShown, std::nullopt);
    return;
  }
  it->options = options;
  sendNext();
}

void NotificationBus::withdraw(const std::vector<std::string>& identifiers) {
  std::vector<PresentDone> dones;
  for (auto it = showing_.begin(); it != showing_.end();) {
    const std::string& identifier = it->notification.request.identifier;
    if (std::find(identifiers.begin(), identifiers.end(), identifier) == identifiers.end()) {
      ++it;
    } else if (it->sent) {
      it->withdrawn = true;
      ++it;
    } else {
      dones.push_back(std::move(it->done));
      it = showing_.erase(it);
    }
  }
  for (auto& done : dones) done(Outcome::NotShown, std::nullopt);
}

// Sends the next notification the delegate has answered for, once the server
// has answered for the one before.
void NotificationBus::sendNext() {
  if (ending_ || notifying()) return;
  auto it = std::find_if(showing_.begin(), showing_.end(), [](const Showing& s) { return s.options.has_value(); });
  if (it == showing_.end()) return;
  if (!connection()) {
    PresentDone done = std::move(it->done);
    showing_.erase(it);
    done(Outcome::NoServer, noServerError());
    sendNext();
    return;
  }
  // The same identifier on screen from this server is replaced, not shown twice.
  const std::string& server = serverOwner_.empty() ? answeringServer_ : serverOwner_;
  for (const auto& d : delivered_)
    if (d.notification.request.identifier == it->notification.request.identifier && d.server == server)
      it->replaces = d.id;
  it->sent = true;
  uint64_t serial = it->serial;

  GDBusMessage* message = g_dbus_message_new_method_call(kServerName, kServerPath, kServerInterface, "Notify");
  g_dbus_message_set_body(message, notifyParameters(*it));
  ++callsInFlight_;
  // The reply comes on this thread's context.
  g_dbus_connection_send_message_with_reply(connection_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kLateNotifyMs,
                                            nullptr, cancellable_, &NotificationBus::onNotifyReply,
                                            new NotifyCall{this, serial});
  g_object_unref(message);

  // Real time, as every wait on the server. It fires only while this thread
  // runs, which `this` outlives.
  GSource* timer = g_timeout_source_new(kCallTimeoutMs);
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<NotifyCall*>(data);
        call->bus->gaveUp(call->serial);
        return G_SOURCE_REMOVE;
      },
      new NotifyCall{this, serial}, [](gpointer data) { delete static_cast<NotifyCall*>(data); });
  g_source_attach(timer, context_);
  g_source_unref(timer);
}

GVariant* NotificationBus::notifyParameters(const Showing& showing) const {
  const NotificationContent& content = showing.notification.request.content;
  unsigned options = showing.options.value_or(0);

  // "default" first, so servers report a click on the body; then the category's actions.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  for (const auto& [identifier, title] : showing.actions) {
    g_variant_builder_add(&actions, "s", utf8(identifier).c_str());
    g_variant_builder_add(&actions, "s", utf8(title).c_str());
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
  return g_variant_new("(susssasa{sv}i)", utf8(name).c_str(), showing.replaces, "", utf8(content.title).c_str(),
                       body.c_str(), &actions, &hints, -1);
}

void NotificationBus::onNotifyReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
  call->bus->notifyAnswered(call->serial, reply, error);
  if (reply) g_object_unref(reply);
}

void NotificationBus::notifyAnswered(uint64_t serial, GDBusMessage* reply, GError* error) {
  --callsInFlight_;
  GVariant* body = nullptr;
  std::string sender;
  std::optional<Error> failure;
  CallResult result = settle("Notify", reply, error, G_VARIANT_TYPE("(u)"), &body, &sender, &failure);
  uint32_t id = 0;
  if (body) {
    g_variant_get(body, "(u)", &id);
    g_variant_unref(body);
  }
  auto it = findShowing(serial);
  if (it == showing_.end() || !it->sent) {
    // Given up on and reported as not shown: what the server shows after all goes.
    if (result == CallResult::Ok) closeOn(sender, id);
    return;
  }
  Showing showing = std::move(*it);
  showing_.erase(it);
  if (showing.withdrawn) {
    // Removed by the caller meanwhile: whatever the server did, it is not shown.
    if (result == CallResult::Ok) closeOn(sender, id);
    showing.done(Outcome::NotShown, std::nullopt);
  } else if (result == CallResult::Ok) {
    std::vector<std::string> actionIdentifiers;
    for (const auto& action : showing.actions) actionIdentifiers.push_back(action.first);
    shown(DeliveredNotification{busId_, sender, id, showing.notification, std::move(actionIdentifiers)},
          showing.replaces);
    showing.done(Outcome::Shown, std::nullopt);
  } else {
    showing.done(result == CallResult::NoServer ? Outcome::NoServer : Outcome::Failed, failure);
  }
  notifySettled();
}

void NotificationBus::gaveUp(uint64_t serial) {
  auto it = findShowing(serial);
  if (it == showing_.end() || !it->sent) return;  // answered in time
  PresentDone done = std::move(it->done);
  bool withdrawn = it->withdrawn;
  showing_.erase(it);
  if (withdrawn) {
    done(Outcome::NotShown, std::nullopt);
  } else {
    done(Outcome::NoServer,
         Error{kErrorDomain, kErrorNotificationsNotAllowed, "The notification server did not answer in time."});
  }
  notifySettled();
}

void NotificationBus::notifySettled() {
  auto waiting = std::move(whenNotified_);
  whenNotified_.clear();
  for (auto& fn : waiting) fn();
  // The callers' calls first: a removal among them takes the next
  // notification off its way before it is sent.
  while (!callsWaiting_.empty() && !notifying()) {
    auto fn = std::move(callsWaiting_.front());
    callsWaiting_.pop_front();
    fn(*this);
  }
  sendNext();
}

}  // namespace notifications
