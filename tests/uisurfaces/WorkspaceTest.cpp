// The workspace's sleep/wake feed from logind's signal and file revealing
// through FileManager1, each against a fake service on a private bus.
#include "platform/ui/Workspace.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/ScopedDBusDaemon.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/FileURL.h"

using namespace ui;

namespace {

// Opens a separate connection to the private bus. The message-bus flag makes it register and get a
// unique name, so it can own names and send signals. On failure it frees the error and returns
// null, and each caller asserts the pointer.
GDBusConnection* connectTo(const std::string& address) {
  GError* error = nullptr;
  auto* conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return conn;
}

// Returns true only when the reply code is 1, which the D-Bus specification defines as becoming
// the primary owner. Flag 4 asks not to be queued, so a name already held gives false at once
// rather than a wait. A failed call or a 5000 ms timeout also gives false.
bool ownName(GDBusConnection* conn, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == 1;
}

}  // namespace

TEST(WorkspaceTest, LogindPrepareForSleepPostsWillSleepAndDidWakeOnTheMainThread) {
  testsupport::ScopedDBusDaemon bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  auto& ws = Workspace::shared();
  // The first address carries the logind feed and the second carries file-manager calls, as the
  // two tests in this file use them. The flush lets the subscription reach the daemon before the
  // feed is checked.
  ws.useBusAddressesForTesting(bus.address(), "");
  ws.flushBusForTesting();
  ASSERT_TRUE(ws.isSleepWakeFeedActive());

  std::vector<std::string> seen;
  int owner;
  // Every name posted reaches `seen` through this observer, and the lambda checks that each
  // delivery runs on the main thread. That is why `seen` needs no lock. The address of `owner` is
  // only the key used to remove the observer.
  ws.notificationCenter().addObserver(&owner, "", nullptr, [&](const foundation::Notification& n) {
    EXPECT_TRUE(dispatch::isMainThread());
    seen.push_back(n.name);
  });

  GDBusConnection* logind = connectTo(bus.address());
  ASSERT_TRUE(logind);
  // The feed accepts PrepareForSleep only from the owner of the logind name, so this connection
  // claims that name before it signals.
  ASSERT_TRUE(ownName(logind, "org.freedesktop.login1"));
  auto emit = [&](const char* path, gboolean start) {
    g_dbus_connection_emit_signal(logind, nullptr, path, "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", start), nullptr);
    // The flush puts the signal on the bus before the main loop is pumped. Without it, runUntil
    // could time out on a signal still sitting in the send buffer.
    g_dbus_connection_flush_sync(logind, nullptr, nullptr);
  };
  // A TRUE argument is expected to post will-sleep and a FALSE argument did-wake, in that order.
  emit("/org/freedesktop/login1", TRUE);
  emit("/org/freedesktop/login1", FALSE);
  // Pumps the main loop until both notifications have arrived, and fails once the limit of 20
  // passes.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return seen.size() >= 2; }, 20));
  EXPECT_EQ(seen, (std::vector<std::string>{kWorkspaceWillSleepNotification, kWorkspaceDidWakeNotification}));

  // Another sender (not the logind name's owner) is not listened to.
  GDBusConnection* impostor = connectTo(bus.address());
  // This PrepareForSleep comes from a connection that owns no name. The logind owner then sends a
  // marker. Once the marker has arrived, a count of exactly three shows the impostor's signal
  // added nothing.
  g_dbus_connection_emit_signal(impostor, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", TRUE), nullptr);
  g_dbus_connection_flush_sync(impostor, nullptr, nullptr);
  emit("/org/freedesktop/login1", FALSE);  // a marker that must arrive
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return seen.size() >= 3; }, 20));
  EXPECT_EQ(seen.back(), kWorkspaceDidWakeNotification);
  EXPECT_EQ(seen.size(), 3u);

  // The observer lambda captures `seen` and `owner` by reference, so it is removed before they
  // leave scope. The workspace is shared across tests, so clearing its addresses and flushing
  // detach it from this daemon before the daemon stops.
  ws.notificationCenter().removeObserver(&owner);
  ws.useBusAddressesForTesting("", "");
  ws.flushBusForTesting();
  g_object_unref(impostor);
  g_object_unref(logind);
}

namespace {

// State shared by the server thread, which writes it, and the test thread, which reads it. The
// mutex guards `calls`. `count` is atomic so the runUntil predicate can read it without the lock.
struct FakeFileManager {
  std::mutex mutex;
  std::vector<std::vector<std::string>> calls;
  std::atomic<int> count{0};
};

// The method handler of the fake file manager. For ShowItems it copies each borrowed `&s` string
// into `uris` before the iterator is freed. `count` rises only after the push, so when `count`
// reaches N, `calls` already holds N entries.
void onShowItems(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* fm = static_cast<FakeFileManager*>(data);
  if (std::string(method) == "ShowItems") {
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(params, "(as&s)", &iter, &startup);
    std::vector<std::string> uris;
    const gchar* s = nullptr;
    while (g_variant_iter_next(iter, "&s", &s)) uris.push_back(s);
    g_variant_iter_free(iter);
    {
      std::lock_guard<std::mutex> lock(fm->mutex);
      fm->calls.push_back(uris);
    }
    ++fm->count;
  }
  // Every call is answered, whatever its method. A null value returns no values, so the caller is
  // never left waiting for a timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

TEST(WorkspaceTest, RevealingFilesAsksTheRunningFileManagerAndIsRecorded) {
  testsupport::ScopedDBusDaemon bus;
  ASSERT_FALSE(bus.address().empty());
  auto& ws = Workspace::shared();
  // The shared workspace keeps its revealed list across tests, so the counts below are relative to
  // this starting size.
  size_t before = ws.revealedForTesting().size();

  // The fake file manager serves on a thread of its own GLib context.
  FakeFileManager fm;
  // The fake serves on its own context and thread. Its bus callbacks are then dispatched even
  // while the main thread is blocked inside runUntil.
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  std::atomic<bool> ready{false};
  GDBusConnection* conn = nullptr;
  std::thread server([&] {
    // The context is pushed before the connection is made so that the connection's callbacks
    // attach to `ctx` and not to the main context.
    g_main_context_push_thread_default(ctx);
    conn = connectTo(bus.address());
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    // Static, because the vtable must outlive the registration. Only the method-call handler is
    // set.
    static const GDBusInterfaceVTable vtable = {onShowItems, nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, &fm,
                                      nullptr, nullptr);
    // The name is claimed before `ready` is set, so the reveal calls below find an owner.
    ownName(conn, "org.freedesktop.FileManager1");
    ready = true;
    g_main_loop_run(loop);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(ctx);
  });
  while (!ready) std::this_thread::yield();

  ws.useBusAddressesForTesting("", bus.address());
  ws.activateFileViewerSelectingURLs({"/tmp/some dir/file.pdf"});
  ws.activateFileViewerSelectingURLs({fileURLWithPath("/tmp/x.txt")});
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return fm.count >= 2; }, 20));
  {
    std::lock_guard<std::mutex> lock(fm.mutex);
    EXPECT_EQ(fm.calls[0], (std::vector<std::string>{"file:///tmp/some%20dir/file.pdf"}));
    EXPECT_EQ(fm.calls[1], (std::vector<std::string>{"file:///tmp/x.txt"}));
  }
  auto recorded = ws.revealedForTesting();
  ASSERT_EQ(recorded.size(), before + 2);
  // The record keeps the path as it was given, not the URI sent over the bus.
  EXPECT_EQ(recorded[before], (std::vector<std::string>{"/tmp/some dir/file.pdf"}));

  // The loop is stopped and the thread joined before the connection is released, because the
  // thread uses that connection until it exits.
  g_main_loop_quit(loop);
  server.join();
  ws.useBusAddressesForTesting("", "");
  ws.flushBusForTesting();
  g_object_unref(conn);
  g_main_loop_unref(loop);
  g_main_context_unref(ctx);

  // Without any file manager the call is still recorded and nothing fails.
  ws.activateFileViewerSelectingURLs({"/tmp/y"});
  // Both addresses are empty now, so no file manager can answer. The flush lets this attempt
  // finish before the count is read.
  ws.flushBusForTesting();
  EXPECT_EQ(ws.revealedForTesting().size(), before + 3);
}
