#include "FakeNotificationServer.h"

#include <algorithm>
#include <chrono>

#include "platform/ui/BusConnection.h"

namespace mqtest {

namespace {

// Describes the one interface exported: four methods and two signals. Its argument types fix the
// formats that onMethodCall unpacks and replies with, and the constructor registers it as
// interfaces[0].
const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)XML";

// Opens a client connection that authenticates and says Hello as a bus peer, so it gets a unique
// name. On failure the error is dropped and null is returned; callers test the pointer instead.
// Exit-on-close is turned off so that losing the bus cannot end the test process.
GDBusConnection* connectTo(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error) g_error_free(error);
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

}  // namespace

// The capabilities are fixed here, before the thread starts, and onMethodCall later reads them
// without a lock.
FakeNotificationServer::FakeNotificationServer(const std::string& busAddress, std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // This handshake state lives on the constructor's stack and is captured by reference. The thread
  // uses it only inside the block that sets ready, and the constructor cannot return before that
  // block has released m.
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  thread_ = std::thread([&, busAddress] {
    // Making context_ the thread default before connecting ties both connections' dispatch, and
    // with it every method call, to this thread and loop_.
    g_main_context_push_thread_default(context_);
    connection_ = connectTo(busAddress);
    // The second connection registers no object and asks for no name. It exists only so that
    // signals can come from a different sender on the same bus.
    impostor_ = connectTo(busAddress);
    if (connection_) {
      // Both are static, so they are parsed or built once for all instances and never freed. GDBus
      // keeps using the vtable and interface info for as long as the object stays registered.
      static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {
          &FakeNotificationServer::onMethodCall, nullptr, nullptr, {}};
      registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                        info->interfaces[0], &vtable, this, nullptr, nullptr);
      // A synchronous call with a 5000 ms timeout. If the reply is null, because of an error or
      // timeout, owned_ stays false and ok() reports the failure.
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned_ = result == 1;  // primary owner
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard<std::mutex> lock(m);
      ready = true;
      cv.notify_one();
    }
    // Blocks until the destructor's posted lambda quits the loop. All method calls and run() work
    // are dispatched inside this call.
    g_main_loop_run(loop_);
    // Teardown happens on the same thread that used the connections. The flush writes out any
    // reply or signal still queued before the last reference is dropped.
    if (connection_) {
      if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
      g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (impostor_) g_object_unref(impostor_);
    g_main_context_pop_thread_default(context_);
  });
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return ready; });
}

FakeNotificationServer::~FakeNotificationServer() {
  // The loop pointer is copied into the lambda, which then uses only its own copy of it.
  GMainLoop* loop = loop_;
  // Posted at idle priority behind any work already queued. Each held Notify gets an error reply,
  // so a client waiting on it is released rather than left to time out.
  run([this, loop] {
    // A held call is answered with an error rather than left behind.
    for (auto& held : heldReplies_)
      g_dbus_method_invocation_return_dbus_error(held.first, "org.freedesktop.DBus.Error.Failed", "server stopped");
    heldReplies_.clear();
    g_main_loop_quit(loop);
  });
  thread_.join();
  // These are released only after join, because the thread uses the loop and the context until it
  // exits.
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// connection_ is written on the server thread before the ready handshake, so it can be read here
// without a lock. It gives an empty name when the connection failed.
std::string FakeNotificationServer::uniqueName() const {
  return connection_ ? g_dbus_connection_get_unique_name(connection_) : "";
}

std::string FakeNotificationServer::impostorUniqueName() const {
  return impostor_ ? g_dbus_connection_get_unique_name(impostor_) : "";
}

// Fire and forget: this returns before fn has run. flush() is the call that waits.
void FakeNotificationServer::run(std::function<void()> fn) {
  ui::runOnBusContext(context_, std::move(fn), G_PRIORITY_DEFAULT_IDLE);
}

// Runs on the server thread for every call to the registered object and dispatches on the method
// name. An unknown method gets UnknownMethod back.
void FakeNotificationServer::onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                          GVariant* params, GDBusMethodInvocation* invocation, void* data) {
  auto* self = static_cast<FakeNotificationServer*>(data);
  if (g_strcmp0(method, "GetCapabilities") == 0) {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    for (const auto& c : self->capabilities_) g_variant_builder_add(&caps, "s", c.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    // Four strings in the order the notification spec gives: server name, vendor, server version
    // and spec version.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
  } else if (g_strcmp0(method, "Notify") == 0) {
    NotifyCall call;
    // This uses the real system clock, not any test clock, so the stamp records when the call
    // actually arrived.
    call.receivedAtEpochMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const gchar *app, *icon, *summary, *body;
    GVariantIter *actions, *hints;
    // The &s formats borrow strings from params, so they are copied into std::string below. The as
    // and a{sv} parts come back as heap iterators, which must be freed once read.
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &call.replacesId, &icon, &summary, &body, &actions, &hints,
                  &call.expireTimeout);
    call.appName = app;
    call.summary = summary;
    call.body = body;
    const gchar* action;
    while (g_variant_iter_loop(actions, "&s", &action)) call.actions.push_back(action);
    const gchar* key;
    GVariant* value;
    // Strings and booleans keep their type in hints. Every other value is stored as its printed
    // form with type annotations, so a uint32 of 5 is stored as the text "uint32 5".
    while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        call.hints.mutableObject().set(key, std::string(g_variant_get_string(value, nullptr)));
      } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        call.hints.mutableObject().set(key, static_cast<bool>(g_variant_get_boolean(value)));
      } else {
        gchar* printed = g_variant_print(value, TRUE);
        call.hints.mutableObject().set(key, std::string(printed));
        g_free(printed);
      }
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // A nonzero replacesId is reused as the id, and otherwise a fresh one is taken from nextId_,
      // starting at 1. For example, a first Notify with replaces 0 gets id 1, and a later one with
      // replaces 7 gets id 7 while nextId_ stays at 2. So the same id can appear more than once in
      // notifications_.
      call.id = call.replacesId ? call.replacesId : self->nextId_++;
      // The call is recorded before any reply is sent, so the waits can see a Notify whose reply
      // is being held.
      self->notifications_.push_back(call);
      self->cv_.notify_all();
    }
    // holdingReplies_ and heldReplies_ are touched only on this thread, so they need no lock.
    if (self->holdingReplies_) {
      // The invocation stays unanswered until answerHeldNotifies or the destructor returns a value
      // or error for it.
      self->heldReplies_.emplace_back(invocation, call.id);
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    }
  } else if (g_strcmp0(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Every close is recorded, including one for an id never shown.
      self->closeCalls_.push_back(id);
      self->cv_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The signal follows the empty reply. Reason 3 is the spec's code for a notification closed by
    // a CloseNotification call.
    self->emit(self->connection_, "NotificationClosed", g_variant_new("(uu)", id, 3u));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// A null destination broadcasts the signal. With no connection, the possibly floating params is
// sunk and released so it does not leak.
void FakeNotificationServer::emit(GDBusConnection* connection, const char* member, GVariant* params) {
  if (!connection) {
    g_variant_unref(g_variant_ref_sink(params));
    return;
  }
  g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", member, params, nullptr);
}

// Returns a copy taken under the lock, so the caller can keep it while the server goes on
// recording.
std::vector<NotifyCall> FakeNotificationServer::notifications() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_;
}

std::vector<uint32_t> FakeNotificationServer::closeCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closeCalls_;
}

// Keeps the order of first appearance and drops repeated ids. An id counts as closed if any
// CloseNotification named it. For example, ids [1, 2, 1] with close calls [2] give [1].
std::vector<uint32_t> FakeNotificationServer::openIds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> open;
  for (const auto& call : notifications_) {
    bool closed = std::count(closeCalls_.begin(), closeCalls_.end(), call.id) > 0;
    if (!closed && std::find(open.begin(), open.end(), call.id) == open.end()) open.push_back(call.id);
  }
  return open;
}

// The flag is set on the server thread, where onMethodCall reads it, rather than under mutex_.
void FakeNotificationServer::holdNotifyReplies() {
  ui::runOnBusContextAndWait(context_, [this] { holdingReplies_ = true; }, G_PRIORITY_DEFAULT_IDLE);
}

void FakeNotificationServer::answerHeldNotifies() {
  ui::runOnBusContextAndWait(
      context_,
      [this] {
        holdingReplies_ = false;
        // Held replies are answered in the order the calls were taken. The flush then writes the
        // replies out before the wait ends.
        for (auto& [invocation, id] : heldReplies_)
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        heldReplies_.clear();
        if (connection_) g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
      },
      G_PRIORITY_DEFAULT_IDLE);
}

// The predicate is checked under mutex_ on each wake from cv_. The result is false only if the
// count was still short when the timeout ran out, and a count of 0 returns true at once.
bool FakeNotificationServer::waitForNotifications(size_t count, double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                      [&] { return notifications_.size() >= count; });
}

bool FakeNotificationServer::waitForCloseCalls(size_t count, double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                      [&] { return closeCalls_.size() >= count; });
}

// Matches on the exact summary text of any recorded Notify, including ones recorded before the
// call.
bool FakeNotificationServer::waitForSummary(const std::string& summary, double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
    return std::any_of(notifications_.begin(), notifications_.end(),
                       [&](const NotifyCall& call) { return call.summary == summary; });
  });
}

// Posted to the server thread, so the signal may not have left when this returns. Call flush()
// before relying on it.
void FakeNotificationServer::emitActionInvoked(uint32_t id, const std::string& key) {
  run([this, id, key] { emit(connection_, "ActionInvoked", g_variant_new("(us)", id, key.c_str())); });
}

void FakeNotificationServer::emitNotificationClosed(uint32_t id, uint32_t reason) {
  run([this, id, reason] { emit(connection_, "NotificationClosed", g_variant_new("(uu)", id, reason)); });
}

// Reason 2 is the spec's code for a dismissal by the user. Both emits are posted through run(),
// with the action first.
void FakeNotificationServer::click(uint32_t id) {
  emitActionInvoked(id, "default");
  emitNotificationClosed(id, 2);
}

// The signal has the same path, interface and member as the server's own, but its sender is the
// impostor's unique name, so only a check on the sender can tell it apart.
void FakeNotificationServer::emitActionInvokedFromImpostor(uint32_t id, const std::string& key) {
  run([this, id, key] { emit(impostor_, "ActionInvoked", g_variant_new("(us)", id, key.c_str())); });
}

// Flushes both connections, so signals from the server and from the impostor are both covered.
void FakeNotificationServer::flush() {
  ui::runOnBusContextAndWait(
      context_,
      [this] {
        if (connection_) g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        if (impostor_) g_dbus_connection_flush_sync(impostor_, nullptr, nullptr);
      },
      G_PRIORITY_DEFAULT_IDLE);
}

}  // namespace mqtest
