#include "platform/ui/PortalPanelDriver.h"

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/BusConnection.h"
#include "platform/ui/FileURL.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/SavePanel.h"

namespace ui {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

std::mutex gAddressMutex;
std::string& testBusAddress() {
  static auto* address = new std::string;
  return *address;
}

// What one panel asks the portal.
struct PortalAsk {
  const char* method = "OpenFile";
  std::string title;
  bool multiple = false;
  std::optional<std::string> currentName;
  std::optional<std::string> currentFolder;  // a path
  std::vector<std::string> mimeTypes;         // empty: no filter
};

// Shared by the main thread (waiting) and the panel's bus thread (asking).
struct PortalExchange {
  std::mutex mutex;
  bool done = false;
  PanelChoice choice;
  // Bus-thread side, set once it runs; the main thread only hands it a close.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  std::string handle;
  bool closeAsked = false;

  bool isDone() {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }
  void finish(PanelChoice answer) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (done) return;
      done = true;
      choice = std::move(answer);
    }
    // Wakes the nested main loop that waits for the answer.
    dispatch::mainQueue()->async([] {});
  }
};

// Bus thread. Null when no bus is reachable.
GDBusConnection* connectToPortalBus() {
  std::string address;
  {
    std::lock_guard<std::mutex> lock(gAddressMutex);
    address = testBusAddress();
  }
  return connectToBus(BusKind::Session, address);
}

// The request path the portal gives a call from `uniqueName` with `token`.
std::string requestPath(const char* uniqueName, const std::string& token) {
  std::string sender = uniqueName && uniqueName[0] == ':' ? uniqueName + 1 : (uniqueName ? uniqueName : "");
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

GVariant* callParameters(const PortalAsk& ask, const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  if (std::string(ask.method) == "OpenFile")
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(ask.multiple));
  if (ask.currentName && g_utf8_validate(ask.currentName->c_str(), -1, nullptr))
    g_variant_builder_add(&options, "{sv}", "current_name", g_variant_new_string(ask.currentName->c_str()));
  if (ask.currentFolder)
    g_variant_builder_add(&options, "{sv}", "current_folder", g_variant_new_bytestring(ask.currentFolder->c_str()));
  if (!ask.mimeTypes.empty()) {
    GVariantBuilder patterns;
    g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
    for (const auto& mime : ask.mimeTypes) g_variant_builder_add(&patterns, "(us)", 1u, mime.c_str());
    GVariantBuilder filters;
    g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
    g_variant_builder_add(&filters, "(sa(us))", "Allowed files", &patterns);
    g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
  }
  const char* title = g_utf8_validate(ask.title.c_str(), -1, nullptr) ? ask.title.c_str() : "";
  return g_variant_new("(ssa{sv})", "", title, &options);
}

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
  auto* exchange = static_cast<PortalExchange*>(data);
  PanelChoice choice;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    if (response == 0) {
      choice.response = ModalResponseOK;
      if (GVariant* uris = g_variant_lookup_value(results, "uris", G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize count = 0;
        const gchar** list = g_variant_get_strv(uris, &count);
        for (gsize i = 0; i < count; ++i) choice.urls.emplace_back(list[i]);
        g_free(list);
        g_variant_unref(uris);
      }
    }
    g_variant_unref(results);
  }
  exchange->finish(std::move(choice));
  g_main_loop_quit(exchange->loop);
}

// The panel's bus thread: asks, waits for the Response (or a close), cleans up.
void runExchange(std::shared_ptr<PortalExchange> exchange, PortalAsk ask) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* conn = connectToPortalBus();
  {
    std::lock_guard<std::mutex> lock(exchange->mutex);
    exchange->context = context;
    exchange->loop = loop;
    exchange->connection = conn;
  }
  guint subscription = 0;
  auto subscribe = [&](const std::string& path) {
    if (subscription) g_dbus_connection_signal_unsubscribe(conn, subscription);
    // Only the portal's own Response counts.
    subscription = g_dbus_connection_signal_subscribe(conn, kPortalName, kRequest, "Response", path.c_str(), nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, &onResponse, exchange.get(), nullptr);
  };

  if (conn) {
    static std::atomic<unsigned> nextToken{1};
    std::string token = "marquell" + std::to_string(nextToken++);
    std::string expected = requestPath(g_dbus_connection_get_unique_name(conn), token);
    // Subscribed before the call, so a quick Response is not missed.
    subscribe(expected);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(conn, kPortalName, kPortalPath, kFileChooser, ask.method,
                                                  callParameters(ask, token), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, PortalPanelDriver::kPortalReplyTimeoutMs,
                                                  nullptr, &error);
    g_clear_error(&error);
    if (reply) {
      const gchar* handle = nullptr;
      g_variant_get(reply, "(&o)", &handle);
      std::string path = handle ? handle : expected;
      g_variant_unref(reply);
      // Older portals ignore the token and answer a path of their own.
      if (path != expected) subscribe(path);
      bool closeAsked;
      {
        std::lock_guard<std::mutex> lock(exchange->mutex);
        exchange->handle = path;
        closeAsked = exchange->closeAsked;
      }
      if (closeAsked) {
        // The application quit during the call: the dialog that just opened goes.
        g_dbus_connection_call_sync(conn, kPortalName, path.c_str(), kRequest, "Close", nullptr, nullptr,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
      } else if (!exchange->isDone()) {
        g_main_loop_run(loop);
      }
    }
  }
  exchange->finish(PanelChoice::cancel());

  if (subscription) g_dbus_connection_signal_unsubscribe(conn, subscription);
  {
    std::lock_guard<std::mutex> lock(exchange->mutex);
    exchange->context = nullptr;
    exchange->loop = nullptr;
    exchange->connection = nullptr;
  }
  if (conn) g_object_unref(conn);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// Main thread: the application is quitting while a panel waits. The bus
// thread closes the request (the dialog goes away) and stops waiting.
void closeExchange(const std::shared_ptr<PortalExchange>& exchange) {
  std::lock_guard<std::mutex> lock(exchange->mutex);
  exchange->closeAsked = true;
  if (!exchange->context) return;
  auto* keep = new std::shared_ptr<PortalExchange>(exchange);
  g_main_context_invoke_full(
      exchange->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& ex = *static_cast<std::shared_ptr<PortalExchange>*>(data);
        if (ex->connection && !ex->handle.empty()) {
          g_dbus_connection_call(ex->connection, kPortalName, ex->handle.c_str(), kRequest, "Close", nullptr, nullptr,
                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr, nullptr);
          g_dbus_connection_flush_sync(ex->connection, nullptr, nullptr);
        }
        if (ex->loop) g_main_loop_quit(ex->loop);
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<PortalExchange>*>(data); });
}

// Main thread only: one panel at a time.
bool gPanelOpen = false;

PanelChoice runPortal(PortalAsk ask) {
  if (gPanelOpen) return PanelChoice::cancel();
  gPanelOpen = true;
  struct Reset {
    ~Reset() { gPanelOpen = false; }
  } reset;

  auto exchange = std::make_shared<PortalExchange>();
  std::thread(runExchange, exchange, std::move(ask)).detach();
  auto finished = [&] { return exchange->isDone() || Application::shared().isTerminating(); };
  while (!finished()) dispatch::MainLoop::runUntil(finished, 3600);
  if (!exchange->isDone()) {
    closeExchange(exchange);
    return PanelChoice::cancel();
  }
  std::lock_guard<std::mutex> lock(exchange->mutex);
  return exchange->choice;
}

// The MIME types (or families, "image/*") of the allowed types; empty when
// one of them has no such form, so the portal shows every file and the
// panel's own check still applies.
std::vector<std::string> mimeFilter(const std::vector<foundation::ContentType>& types) {
  static const std::pair<const char*, const char*> kFamilies[] = {
      {"public.image", "image/*"}, {"public.text", "text/*"},   {"public.audio", "audio/*"},
      {"public.movie", "video/*"}, {"public.video", "video/*"},
  };
  std::vector<std::string> out;
  for (const auto& type : types) {
    std::optional<std::string> pattern = type.preferredMIMEType();
    for (const auto& [identifier, family] : kFamilies)
      if (!pattern && type.identifier() == identifier) pattern = family;
    if (!pattern) return {};
    out.push_back(*pattern);
  }
  return out;
}

std::optional<std::string> folderPath(const SavePanel& panel) {
  if (!panel.directoryURL()) return std::nullopt;
  return pathFromFileURL(*panel.directoryURL());
}

}  // namespace

void PortalPanelDriver::setBusAddressForTesting(std::string address) {
  std::lock_guard<std::mutex> lock(gAddressMutex);
  testBusAddress() = std::move(address);
}

PanelChoice PortalPanelDriver::runSavePanel(SavePanel& panel) {
  PortalAsk ask;
  ask.method = "SaveFile";
  ask.title = panel.title().empty() ? "Save" : panel.title();
  if (!panel.nameFieldStringValue().empty()) ask.currentName = panel.nameFieldStringValue();
  ask.currentFolder = folderPath(panel);
  ask.mimeTypes = mimeFilter(panel.allowedContentTypes());
  return runPortal(std::move(ask));
}

PanelChoice PortalPanelDriver::runOpenPanel(OpenPanel& panel) {
  PortalAsk ask;
  ask.method = "OpenFile";
  ask.title = panel.title().empty() ? "Open" : panel.title();
  ask.multiple = panel.allowsMultipleSelection();
  ask.currentFolder = folderPath(panel);
  ask.mimeTypes = mimeFilter(panel.allowedContentTypes());
  return runPortal(std::move(ask));
}

}  // namespace ui
