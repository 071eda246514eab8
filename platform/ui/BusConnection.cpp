#include "platform/ui/BusConnection.h"

namespace ui {

GDBusConnection* connectToBus(BusKind kind, const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* conn = nullptr;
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
  g_clear_error(&error);
  if (conn) g_dbus_connection_set_exit_on_close(conn, FALSE);
  return conn;
}

}  // namespace ui
