/*
 * Opens D-Bus connections and hands closures to the thread that iterates a GLib main context. Each
 * closure becomes a one-shot idle source there. The waiting variant adds a mutex and condition
 * variable that the closure signals once it has run.
 */
#include "platform/ui/BusConnection.h"

#include <condition_variable>
#include <mutex>

namespace ui {

GDBusConnection* connectToBus(BusKind kind, const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* conn = nullptr;
  // With an explicit address, the client authenticates and registers with the bus as a message-bus
  // connection.
  if (!address.empty()) {
    conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  } else if (kind == BusKind::System) {
    conn = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  } else if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  }
  // The error text is discarded; a null connection is the only failure signal, and it stays null
  // when no session bus is named.
  g_clear_error(&error);
  if (conn) g_dbus_connection_set_exit_on_close(conn, FALSE);
  return conn;
}

void runOnBusContext(GMainContext* context, std::function<void()> fn, int priority) {
  // The closure is boxed on the heap for the gpointer callback. The destroy notify deletes it when
  // the source goes away, whether or not it ran.
  auto* boxed = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  // The attached context keeps its own reference to the source.
  g_source_unref(source);
}

void runOnBusContextAndWait(GMainContext* context, std::function<void()> fn, int priority) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  runOnBusContext(
      context,
      [&] {
        fn();
        // The notification is made under the lock, so the waiter cannot return and destroy `cv`
        // while notify_one is still using it.
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
      },
      priority);
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
}

}  // namespace ui
