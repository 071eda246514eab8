#include "platform/ui/Workspace.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ui/BusConnection.h"
#include "platform/ui/FileURL.h"

namespace ui {

// The D-Bus side of the workspace: one thread running a GLib main context.
// Every field below is touched only on that thread, except the addresses
// (guarded by the mutex) and `active_`.
class WorkspaceBus {
 public:
  WorkspaceBus() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      dispatch::nameCurrentThread("workspace.bus");
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  // Runs `fn` on the bus thread.
  void invoke(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void flush() { runOnBusContextAndWait(context_, [] {}); }

  void setAddresses(std::string system, std::string session) {
    std::lock_guard<std::mutex> lock(mutex_);
    systemAddress_ = std::move(system);
    sessionAddress_ = std::move(session);
  }

  // Bus thread.
  void subscribeSleepWake(foundation::NotificationCenter* center) {
    unsubscribe();
    center_ = center;
    system_ = connect(/*system=*/true);
    if (!system_) return;
    subscription_ = g_dbus_connection_signal_subscribe(
        system_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &WorkspaceBus::onPrepareForSleep, this,
        nullptr);
    active_ = true;
  }

  // Bus thread.
  void showItems(std::vector<std::string> uris) {
    // A session bus that went away (and may have come back) is asked anew.
    if (session_ && g_dbus_connection_is_closed(session_)) {
      g_object_unref(session_);
      session_ = nullptr;
    }
    if (!session_) session_ = connect(/*system=*/false);
    if (!session_) return;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& u : uris) g_variant_builder_add(&builder, "s", u.c_str());
    // Only a running file manager is asked: no D-Bus activation of one.
    g_dbus_connection_call(session_, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &builder, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr, nullptr);
  }

  // Bus thread: the next call connects afresh (to a changed address).
  void resetSession() {
    if (session_) g_object_unref(session_);
    session_ = nullptr;
  }

  bool active() const { return active_; }

 private:
  // Bus thread. Null when the bus is not reachable.
  GDBusConnection* connect(bool system) {
    std::string address;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      address = system ? systemAddress_ : sessionAddress_;
    }
    return connectToBus(system ? BusKind::System : BusKind::Session, address);
  }

  void unsubscribe() {
    if (system_ && subscription_) g_dbus_connection_signal_unsubscribe(system_, subscription_);
    subscription_ = 0;
    if (system_) g_object_unref(system_);
    system_ = nullptr;
    active_ = false;
  }

  static void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean start = FALSE;
    g_variant_get(parameters, "(b)", &start);
    auto* center = static_cast<WorkspaceBus*>(self)->center_;
    const char* name = start ? kWorkspaceWillSleepNotification : kWorkspaceDidWakeNotification;
    // Observers of the workspace's notifications run on the main thread.
    dispatch::mainQueue()->async([center, name] { center->post(name); });
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex mutex_;
  std::string systemAddress_, sessionAddress_;
  GDBusConnection* system_ = nullptr;
  GDBusConnection* session_ = nullptr;
  guint subscription_ = 0;
  foundation::NotificationCenter* center_ = nullptr;
  std::atomic<bool> active_{false};
};

Workspace& Workspace::shared() {
  static auto* workspace = [] {
    auto* w = new Workspace;
    w->startSleepWakeFeed();
    return w;
  }();
  return *workspace;
}

// The bus thread lives as long as the process; the shared workspace is never destroyed.
Workspace::Workspace() : bus_(std::make_shared<WorkspaceBus>()) {}

void Workspace::startSleepWakeFeed() {
  auto bus = bus_;
  auto* center = &center_;
  bus->invoke([bus, center] { bus->subscribeSleepWake(center); });
}

void Workspace::useBusAddressesForTesting(const std::string& systemBus, const std::string& sessionBus) {
  bus_->setAddresses(systemBus, sessionBus);
  startSleepWakeFeed();
  auto bus = bus_;
  bus->invoke([bus] { bus->resetSession(); });
}

bool Workspace::isSleepWakeFeedActive() const { return bus_->active(); }

void Workspace::flushBusForTesting() { bus_->flush(); }

void Workspace::activateFileViewerSelectingURLs(const std::vector<std::string>& urls) {
  {
    // Kept for tests to read; only the most recent selections.
    std::lock_guard<std::mutex> lock(mutex_);
    if (revealed_.size() >= 64) revealed_.erase(revealed_.begin());
    revealed_.push_back(urls);
  }
  std::vector<std::string> uris;
  for (const auto& u : urls) {
    if (isFileURL(u)) uris.push_back(u);
    else if (!u.empty() && u[0] == '/') uris.push_back(fileURLWithPath(u));
  }
  if (uris.empty()) return;
  auto bus = bus_;
  bus->invoke([bus, uris] { bus->showItems(uris); });
}

std::vector<std::vector<std::string>> Workspace::revealedForTesting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return revealed_;
}

}  // namespace ui
