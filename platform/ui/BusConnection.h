#pragma once
// Connecting to a D-Bus message bus for the desktop layers that talk to
// desktop services (the workspace, the file-chooser portal). Blocking: call it
// on a bus thread, never on the main thread.
#include <gio/gio.h>

#include <functional>
#include <string>

namespace ui {

enum class BusKind { System, Session };

// A new reference to a connection: to the bus at `address` when one is given
// (tests use private buses), else to the system or session bus. Null when the
// bus is not reachable; a session bus is only used when the environment names
// one (GIO would otherwise try to launch one). The process never exits when
// the connection closes.
GDBusConnection* connectToBus(BusKind kind, const std::string& address);

// Runs `fn` on the thread that iterates `context`: always later, never in
// place on the calling thread, and in the order handed over.
void runOnBusContext(GMainContext* context, std::function<void()> fn, int priority = G_PRIORITY_DEFAULT);

// Runs `fn` there and returns once it has run, so everything handed over
// before it has run too. Never call it on that thread.
void runOnBusContextAndWait(GMainContext* context, std::function<void()> fn, int priority = G_PRIORITY_DEFAULT);

}  // namespace ui
