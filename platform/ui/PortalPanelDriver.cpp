#include "platform/ui/PortalPanelDriver.h"

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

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

class PortalRequest;

// Shared by the main thread (waiting) and the panel's bus thread (asking).
struct PortalExchange {
  // The bus thread's context, made before that thread starts so the main
  // thread can always reach it.
  GMainContext* const context = g_main_context_new();
  // Bus thread only: the request while it runs.
  PortalRequest* request = nullptr;

  std::mutex mutex;
  bool done = false;
  PanelChoice choice;

  ~PortalExchange() { g_main_context_unref(context); }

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

// What a Response signal's parameters say the user did.
PanelChoice choiceFromResponse(GVariant* parameters) {
  PanelChoice choice;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return choice;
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
  return choice;
}

// One panel's exchange with the portal, on its bus thread: the call, then
// the Response on the request path, while the portal's name is watched.
// Everything here runs on that thread, in the exchange's context.
class PortalRequest {
 public:
  PortalRequest(std::shared_ptr<PortalExchange> exchange, PortalAsk ask)
      : exchange_(std::move(exchange)), ask_(std::move(ask)) {}

  // Asks, waits for the answer (or the end), cleans up; the exchange is
  // finished when it returns.
  void run() {
    GMainContext* context = exchange_->context;
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    cancellable_ = g_cancellable_new();
    exchange_->request = this;
    conn_ = connectToPortalBus();
    if (conn_) {
      start();
      if (!ended_) g_main_loop_run(loop_);
    }
    exchange_->request = nullptr;
    exchange_->finish(PanelChoice::cancel());

    // The call's callback holds this object: it runs before we go.
    if (callPending_) {
      g_cancellable_cancel(cancellable_);
      while (callPending_) g_main_context_iteration(context, TRUE);
    }
    if (responseSubscription_) g_dbus_connection_signal_unsubscribe(conn_, responseSubscription_);
    if (ownerSubscription_) g_dbus_connection_signal_unsubscribe(conn_, ownerSubscription_);
    // Deliveries already handed to this context find no subscription and
    // let go of what they hold.
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (conn_) g_object_unref(conn_);
    g_object_unref(cancellable_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
  }

  // The application terminates: the dialog goes and the panel answers cancel.
  void closeForTermination() {
    if (ended_) return;
    sendClose(answerer_.empty() ? kPortalName : answerer_.c_str());
    end(PanelChoice::cancel());
  }

 private:
  void start() {
    static std::atomic<unsigned> nextToken{1};
    std::string token = "marquell" + std::to_string(nextToken++);
    // Both subscriptions reach the bus before the call: neither a quick
    // Response nor a portal that leaves right after answering is missed.
    ownerSubscription_ =
        g_dbus_connection_signal_subscribe(conn_, kBus, kBus, "NameOwnerChanged", kBusPath, kPortalName,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &PortalRequest::onNameOwnerChanged, this, nullptr);
    listenOn(requestPath(g_dbus_connection_get_unique_name(conn_), token));

    GDBusMessage* call = g_dbus_message_new_method_call(kPortalName, kPortalPath, kFileChooser, ask_.method);
    g_dbus_message_set_body(call, callParameters(ask_, token));
    callPending_ = true;
    // GDBus's default timeout (-1); a call that outlasts even that is still
    // waited on (replied()).
    g_dbus_connection_send_message_with_reply(conn_, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, cancellable_,
                                              &PortalRequest::onReply, this);
    g_object_unref(call);
  }

  // Only the portal's own Response counts.
  void listenOn(const std::string& path) {
    if (responseSubscription_) g_dbus_connection_signal_unsubscribe(conn_, responseSubscription_);
    path_ = path;
    responseSubscription_ =
        g_dbus_connection_signal_subscribe(conn_, kPortalName, kRequest, "Response", path_.c_str(), nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &PortalRequest::onResponse, this, nullptr);
  }

  static void onReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<PortalRequest*>(data);
    self->callPending_ = false;
    GError* error = nullptr;
    GDBusMessage* reply =
        g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply && g_dbus_message_to_gerror(reply, &error)) g_clear_object(&reply);
    if (!self->ended_) self->replied(reply, error);
    if (reply) g_object_unref(reply);
    g_clear_error(&error);
  }

  void replied(GDBusMessage* reply, GError* error) {
    if (!reply) {
      // Slow is not gone: the dialog may be on screen, and its Response
      // comes on the path already listened on. Whoever holds the portal's
      // name now is the one to watch.
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return watch(nameOwner());
      // No portal, or it refused: nothing is on screen.
      return end(PanelChoice::cancel());
    }
    GVariant* body = g_dbus_message_get_body(reply);
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(o)"))) return end(PanelChoice::cancel());
    const gchar* handle = nullptr;
    g_variant_get(body, "(&o)", &handle);
    // Older portals ignore the token and answer a path of their own.
    if (path_ != handle) listenOn(handle);
    const gchar* sender = g_dbus_message_get_sender(reply);
    watch(sender && *sender ? std::string(sender) : nameOwner());
  }

  // The portal's unique name that holds the dialog; the panel ends when
  // that name loses the portal's, also when a new owner takes it at once.
  void watch(const std::string& owner) {
    answerer_ = owner;
    if (answerer_.empty() || lost_.count(answerer_)) portalLeft();
  }

  static void onNameOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalRequest*>(data);
    if (self->ended_ || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
    if (!*oldOwner) return;
    // Kept until the call is answered, when it is known whose dialog it is.
    self->lost_.insert(oldOwner);
    if (!self->answerer_.empty() && self->answerer_ == oldOwner) self->portalLeft();
  }

  static void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalRequest*>(data);
    if (!self->ended_) self->end(choiceFromResponse(parameters));
  }

  // A dialog left behind by a portal that only gave up its name goes too.
  void portalLeft() {
    if (!answerer_.empty()) sendClose(answerer_.c_str());
    end(PanelChoice::cancel());
  }

  void sendClose(const char* destination) {
    g_dbus_connection_call(conn_, destination, path_.c_str(), kRequest, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

  // The portal name's owner now; empty when it has none.
  std::string nameOwner() {
    GVariant* reply = g_dbus_connection_call_sync(conn_, kBus, kBusPath, kBus, "GetNameOwner",
                                                  g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return {};
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string out = owner ? owner : "";
    g_variant_unref(reply);
    return out;
  }

  void end(PanelChoice choice) {
    if (ended_) return;
    ended_ = true;
    exchange_->finish(std::move(choice));
    g_main_loop_quit(loop_);
  }

  std::shared_ptr<PortalExchange> exchange_;
  PortalAsk ask_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  guint responseSubscription_ = 0;
  guint ownerSubscription_ = 0;
  std::string path_;            // the request path listened on
  std::string answerer_;        // the unique name that took the call, once known
  std::set<std::string> lost_;  // unique names seen losing the portal's name
  bool callPending_ = false;
  bool ended_ = false;
};

// Main thread: the application is quitting while a panel waits. The bus
// thread closes the request (the dialog goes away) and stops waiting.
void closeExchange(const std::shared_ptr<PortalExchange>& exchange) {
  std::weak_ptr<PortalExchange> weak = exchange;
  runOnBusContext(exchange->context, [weak] {
    auto ex = weak.lock();
    if (ex && ex->request) ex->request->closeForTermination();
  });
}

// Main thread only: the panel whose exchange is open. Another panel waits
// until that exchange has its answer (not until its runModal returns: the
// waiting panel's nested loop may be the one the first panel's frame is
// under).
std::shared_ptr<PortalExchange>& openExchange() {
  static auto* open = new std::shared_ptr<PortalExchange>;
  return *open;
}

PanelChoice runPortal(PortalAsk ask) {
  auto& app = Application::shared();
  auto myTurn = [&] { return !openExchange() || openExchange()->isDone() || app.isTerminating(); };
  while (!myTurn()) dispatch::MainLoop::runUntil(myTurn, 3600);
  if (app.isTerminating()) return PanelChoice::cancel();

  auto exchange = std::make_shared<PortalExchange>();
  openExchange() = exchange;
  std::thread([exchange, ask = std::move(ask)]() mutable { PortalRequest(exchange, std::move(ask)).run(); }).detach();
  auto finished = [&] { return exchange->isDone() || app.isTerminating(); };
  while (!finished()) dispatch::MainLoop::runUntil(finished, 3600);
  if (openExchange() == exchange) openExchange().reset();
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
