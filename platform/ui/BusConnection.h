#pragma once
// Connecting to a D-Bus message bus for the desktop layers that talk to
// desktop services (the workspace, the file-chooser portal). Blocking: call it
// on a bus thread, never on the main thread.
#include <gio/gio.h>

#include <string>

namespace ui {

enum class BusKind { System, Session };

// A new reference to a connection: to the bus at `address` when one is given
// (tests use private buses), else to the system or session bus. Null when the
// bus is not reachable; a session bus is only used when the environment names
// one (GIO would otherwise try to launch one). The process never exits when
// the connection closes.
GDBusConnection* connectToBus(BusKind kind, const std::string& address);

}  // namespace ui
