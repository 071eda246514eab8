#pragma once
// A fake D-Bus service for tests: its own connection to a private bus, served
// on a thread of its own GLib main context, with objects whose method calls
// go to a handler that runs on that thread.
#include <gio/gio.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace filestest {

class FakeBusService {
 public:
  // Called on the service thread; it must answer the invocation.
  using Handler = std::function<void(const std::string& sender, const std::string& path, const std::string& method,
                                     GVariant* parameters, GDBusMethodInvocation* invocation)>;

  explicit FakeBusService(const std::string& address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    thread_ = std::thread([this, address, &ready] {
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_clear_error(&error);
      ready.set_value();
      g_main_loop_run(loop_);
      // GDBus would free a registration's data in an idle on this context,
      // which no loop runs any more: the handlers are the service's own.
      for (guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
      g_main_context_pop_thread_default(context_);
    });
    ready.get_future().wait();
  }

  ~FakeBusService() {
    stop();
    for (auto* node : nodes_) g_dbus_node_info_unref(node);
    if (connection_) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Stops serving: no handler runs after it returns. Any thread but the service's.
  void stop() {
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    thread_.join();
  }

  bool connected() const { return connection_ != nullptr; }
  GDBusConnection* connection() const { return connection_; }

  // Runs `fn` on the service thread and waits for it.
  void run(const std::function<void()>& fn) {
    std::promise<void> done;
    auto task = [&] {
      fn();
      done.set_value();
    };
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          (*static_cast<decltype(task)*>(data))();
          return G_SOURCE_REMOVE;
        },
        &task);
    done.get_future().wait();
  }

  // Service thread or any thread (waits): serves `xml`'s first interface at `path`.
  void exportObject(const std::string& path, const std::string& xml, Handler handler) {
    auto body = [this, path, xml, handler] {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
      if (!node) return;
      nodes_.push_back(node);
      handlers_.push_back(std::make_unique<Handler>(handler));
      static const GDBusInterfaceVTable vtable = {&FakeBusService::dispatch, nullptr, nullptr, {}};
      guint id = g_dbus_connection_register_object(connection_, path.c_str(), node->interfaces[0], &vtable,
                                                   handlers_.back().get(), nullptr, nullptr);
      if (id) registrations_.push_back(id);
    };
    if (g_main_context_is_owner(context_)) {
      body();
    } else {
      run(body);
    }
  }

  // Asks for `name`: true when the service owns it now, or, with `wait`,
  // stands in line to own it when the owner leaves.
  bool ownName(const std::string& name, bool wait = false) {
    const guint32 doNotQueue = 4;
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), wait ? 0u : doNotQueue),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    const guint32 primaryOwner = 1, inQueue = 2;
    return result == primaryOwner || (wait && result == inQueue);
  }

  // Service thread: runs `fn` there after `ms` milliseconds of real time.
  void after(unsigned ms, std::function<void()> fn) {
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  // Service thread: leaves the bus, as a crashed process would; the names
  // it owned go to whoever waits for them.
  void leave() { g_dbus_connection_close_sync(connection_, nullptr, nullptr); }

 private:
  static void dispatch(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    (*static_cast<Handler*>(data))(sender ? sender : "", path, method, parameters, invocation);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::vector<GDBusNodeInfo*> nodes_;
  // Service thread until it is joined; each lives until the service does,
  // past its registration.
  std::vector<std::unique_ptr<Handler>> handlers_;
  std::vector<guint> registrations_;  // service thread
};

}  // namespace filestest
