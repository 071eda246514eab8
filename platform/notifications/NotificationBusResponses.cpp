// The notifications on screen, kept on disk so that they outlive the host,
// and the server's signals about them that become responses.
//
// A server's ids mean something only to that server: each shown notification
// is kept with the bus's id and the unique name of the server that answered
// Notify, and a signal counts only from that same peer. Unique names are never
// reused on a bus, so the notifications of a server that has left the bus can
// never be answered and are forgotten.
#include <algorithm>
#include <set>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notifications/NotificationBus.h"

namespace notifications {

namespace {

// The server's reason for a close by the user.
constexpr uint32_t kClosedByUser = 2;

}  // namespace

void NotificationBus::loadDelivered() {
  delivered_ = deliveredStore_.load();
  if (!deliveredStore_.movedAsidePath().empty()) writer_.changed(StoreWriter::kDelivered);
  writer_.setSnapshot(StoreWriter::kDelivered, [this] {
    return [this, delivered = delivered_] { return deliveredStore_.save(delivered); };
  });
}

std::vector<Notification> NotificationBus::delivered() const {
  std::vector<Notification> out;
  out.reserve(delivered_.size());
  for (const auto& d : delivered_) out.push_back(d.notification);
  return out;
}

void NotificationBus::forgetGoneServers() {
  if (!connection_) return;
  std::set<std::string> servers;
  for (const auto& d : delivered_) servers.insert(d.server);
  size_t before = delivered_.size();
  for (const auto& server : servers) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", server.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) continue;  // not known: kept
    gboolean present = FALSE;
    g_variant_get(reply, "(b)", &present);
    g_variant_unref(reply);
    if (!present) std::erase_if(delivered_, [&](const DeliveredNotification& d) { return d.server == server; });
  }
  if (delivered_.size() != before) writer_.changed(StoreWriter::kDelivered);
}

void NotificationBus::shown(DeliveredNotification shownNow, uint32_t replaced) {
  std::erase_if(delivered_, [&](const DeliveredNotification& d) {
    return d.server == shownNow.server && (d.id == shownNow.id || (replaced && d.id == replaced));
  });
  delivered_.push_back(std::move(shownNow));
  writer_.changed(StoreWriter::kDelivered);
}

void NotificationBus::removeDelivered(const std::vector<std::string>& identifiers) {
  // One still on its way to the screen never stays there.
  withdraw(identifiers);
  std::vector<uint32_t> close;
  size_t removed = std::erase_if(delivered_, [&](const DeliveredNotification& d) {
    if (std::find(identifiers.begin(), identifiers.end(), d.notification.request.identifier) == identifiers.end())
      return false;
    // Only the current server can close what it shows.
    if (d.server == answeringServer_ || d.server == serverOwner_) close.push_back(d.id);
    return true;
  });
  if (removed == 0) return;
  // Forgotten first: the server's NotificationClosed for them is no response.
  writer_.changed(StoreWriter::kDelivered);
  for (uint32_t id : close) closeOn({}, id);
}

void NotificationBus::onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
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

// Only the server that showed a notification, on the bus it showed it on, may answer for it.
std::optional<DeliveredNotification> NotificationBus::take(const std::string& peer, uint32_t id) {
  auto it = std::find_if(delivered_.begin(), delivered_.end(), [&](const DeliveredNotification& d) {
    return d.id == id && d.server == peer && d.busId == busId_;
  });
  if (it == delivered_.end()) return std::nullopt;
  DeliveredNotification taken = std::move(*it);
  delivered_.erase(it);
  writer_.changed(StoreWriter::kDelivered);
  return taken;
}

void NotificationBus::actionInvoked(const std::string& peer, uint32_t id, const std::string& key) {
  auto it = std::find_if(delivered_.begin(), delivered_.end(), [&](const DeliveredNotification& d) {
    return d.id == id && d.server == peer && d.busId == busId_;
  });
  if (it == delivered_.end()) return;
  std::string action;
  if (key == "default") {
    action = kNotificationDefaultActionIdentifier;
  } else if (std::find(it->actionIdentifiers.begin(), it->actionIdentifiers.end(), key) !=
             it->actionIdentifiers.end()) {
    action = key;
  } else {
    return;  // not an action this notification offered
  }
  // Answered: the close that servers send after an action is no dismissal.
  auto taken = take(peer, id);
  respond(std::move(taken->notification), std::move(action));
}

void NotificationBus::closed(const std::string& peer, uint32_t id, uint32_t reason) {
  auto taken = take(peer, id);
  // Expiry and closes by a call are no response.
  if (taken && reason == kClosedByUser) respond(std::move(taken->notification), kNotificationDismissActionIdentifier);
}

void NotificationBus::respond(Notification notification, std::string action) {
  std::weak_ptr<UserNotificationCenter> owner = owner_;
  NotificationResponse response{std::move(notification), std::move(action)};
  dispatch::mainQueue()->async([owner, response] {
    auto center = owner.lock();
    auto delegate = center ? center->delegate() : nullptr;
    if (delegate) delegate->userNotificationCenterDidReceiveNotificationResponse(*center, response, [] {});
  });
}

}  // namespace notifications
