#include "platform/security/SecretServiceStore.h"

// For secret_service_get_session_dbus_path, the one call used from
// libsecret's D-Bus-level API (stable in practice since libsecret 0.7).
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace security {

namespace {

std::optional<std::string> sessionBusAddress() {
  if (const char* env = getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return std::string(env);
  // The systemd user bus, without starting one: no autolaunch.
  if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    std::string socket = std::string(runtime) + "/bus";
    struct stat st;
    if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

OSStatus statusFor(const GError* error) {
  if (!error) return errSecNotAvailable;
  if (error->domain == SECRET_ERROR) {
    if (error->code == SECRET_ERROR_IS_LOCKED) return errSecInteractionNotAllowed;
    if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return errSecItemNotFound;
  }
  return errSecNotAvailable;
}

bool validUtf8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

bool validSelector(const ItemSelector& selector) {
  return (!selector.service || validUtf8(*selector.service)) && (!selector.account || validUtf8(*selector.account));
}

// Cancels a GCancellable when the time runs out.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, double seconds) {
    thread_ = std::thread([this, cancellable, seconds] {
      dispatch::nameCurrentThread("keyring.timeout");
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; })) {
        expired_ = true;
        g_cancellable_cancel(cancellable);
      }
    });
  }
  ~Deadline() { stop(); }

  // After this the cancellable is no longer touched.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Whether the time ran out. After stop().
  bool expired() const { return expired_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread thread_;
};

GHashTable* attributesFor(const ItemSelector& selector) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  if (selector.service) g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(selector.service->c_str()));
  if (selector.account) g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(selector.account->c_str()));
  return attributes;
}

// Whether the bus answered for want of a recipient: the request reached no
// service, so nothing was done.
bool reachedNoService(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// Runs what is waiting on `context` (signals, idle unrefs), a bounded amount.
void drain(GMainContext* context) {
  for (int i = 0; i < 100 && g_main_context_iteration(context, FALSE); ++i) {
  }
}

}  // namespace

// One store call: the store's main context pushed on the calling thread, the
// service with its open session (the kept one, or one opened now), and a
// deadline that cancels all of it.
class SecretServiceStore::Call {
 public:
  explicit Call(SecretServiceStore& store)
      : store_(store), cancellable_(g_cancellable_new()), deadline_(cancellable_, store.options_.timeoutSeconds) {
    g_main_context_push_thread_default(store_.context_);
    store_.serviceInUse_ = true;
  }

  ~Call() {
    deadline_.stop();
    if (deadline_.expired()) {
      store_.absentUntil_ = dispatch::now() + dispatch::secondsToNanos(store_.options_.absentAfterTimeoutSeconds);
      doubtful_ = true;
    }
    clear();
    if (doubtful_) store_.releaseServiceLocked();
    store_.serviceInUse_ = false;
    drain(store_.context_);
    g_main_context_pop_thread_default(store_.context_);
    g_object_unref(cancellable_);
  }

  OSStatus connect() {
    // The bus is found as GIO finds it, but never by autolaunching one.
    if (!sessionBusAddress() || !store_.schema_) return errSecNotAvailable;
    reused_ = store_.service_ && keptServiceHolds();
    if (reused_) return errSecSuccess;
    store_.releaseServiceLocked();
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable_, &error);
    if (!connection) return fail(error);
    // The process's shared session connection: losing the bus must not end the process.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    if (g_dbus_connection_is_closed(connection)) {
      g_object_unref(connection);
      return errSecNotAvailable;
    }
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable_, &error);
    g_object_unref(connection);
    if (!service) return fail(error);
    store_.service_ = service;
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
    store_.serviceOwner_ = owner ? owner : "";
    g_free(owner);
    // Let go of it as soon as its name changes owner, before any signal of
    // the new owner reaches a proxy whose cached properties went with the old.
    g_signal_connect(service, "notify::g-name-owner", G_CALLBACK(&SecretServiceStore::onNameOwnerChanged), &store_);
    return errSecSuccess;
  }

  // Finds the matching items, with the secrets of the unlocked ones when `loadSecrets`.
  OSStatus search(const ItemSelector& selector, bool loadSecrets) {
    GError* error = nullptr;
    GHashTable* attributes = attributesFor(selector);
    GList* found = secret_service_search_sync(store_.service_, static_cast<const SecretSchema*>(store_.schema_),
                                              attributes, SECRET_SEARCH_ALL, cancellable_, &error);
    g_hash_table_unref(attributes);
    if (error) {
      g_list_free_full(found, g_object_unref);
      return fail(error);
    }
    for (GList* l = found; l; l = l->next) items_.push_back(static_cast<SecretItem*>(l->data));
    // Loaded apart from the search, whose own loading drops its errors: a
    // service gone in between would leave unlocked items without secrets.
    if (loadSecrets && found && !secret_item_load_secrets_sync(found, cancellable_, &error)) {
      g_list_free(found);
      return fail(error);
    }
    g_list_free(found);
    return errSecSuccess;
  }

  bool anyLocked() const {
    for (SecretItem* item : items_) {
      if (secret_item_get_locked(item)) return true;
    }
    return false;
  }

  // The unlocked default collection, where new items go.
  OSStatus openDefaultCollection() {
    GError* error = nullptr;
    collection_ = secret_collection_for_alias_sync(store_.service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                   cancellable_, &error);
    if (error) return fail(error);
    if (!collection_) return errSecNoSuchKeychain;
    if (secret_collection_get_locked(collection_)) return errSecInteractionNotAllowed;
    return errSecSuccess;
  }

  OSStatus fail(GError* error) {
    OSStatus status = statusFor(error);
    if (status == errSecNotAvailable) {
      // The service or its session may be gone or stuck: the next call opens new ones.
      doubtful_ = true;
      if (reused_ && reachedNoService(error)) retry_ = true;
    }
    if (error) g_error_free(error);
    return status;
  }

  // After a failed attempt: whether it failed only because the kept service
  // had gone since the last call (the request reached no service, so nothing
  // was done) and may be made again, once, on a new service, within the same
  // deadline. If so, gets the call ready for it.
  bool again() {
    if (!retry_ || g_cancellable_is_cancelled(cancellable_)) return false;
    retry_ = reused_ = doubtful_ = false;
    clear();
    store_.releaseServiceLocked();
    return true;
  }

  GCancellable* cancellable() const { return cancellable_; }
  const std::vector<SecretItem*>& items() const { return items_; }
  SecretCollection* collection() const { return collection_; }

 private:
  // Whether the kept service may serve this call: its connection is open and,
  // as far as its proxy has heard, its name still has the owner the session
  // was opened with (a daemon that restarted has a new unique name and none
  // of the old one's sessions). The proxy hears of changes only as the store's
  // context runs, after each call; a change it has not heard of yet makes the
  // first request, sent to the old unique name, reach no service, and the call
  // is made again on a new service.
  bool keptServiceHolds() const {
    GDBusProxy* proxy = G_DBUS_PROXY(store_.service_);
    if (g_dbus_connection_is_closed(g_dbus_proxy_get_connection(proxy))) return false;
    gchar* owner = g_dbus_proxy_get_name_owner(proxy);
    bool same = owner && store_.serviceOwner_ == owner;
    g_free(owner);
    return same;
  }

  void clear() {
    for (SecretItem* item : items_) g_object_unref(item);
    items_.clear();
    if (collection_) g_object_unref(collection_);
    collection_ = nullptr;
  }

  SecretServiceStore& store_;
  GCancellable* cancellable_;
  Deadline deadline_;
  // Whether this call uses the service kept from an earlier one.
  bool reused_ = false;
  // Set when a failure leaves the kept service in doubt.
  bool doubtful_ = false;
  bool retry_ = false;
  SecretCollection* collection_ = nullptr;
  std::vector<SecretItem*> items_;
};

SecretServiceStore::SecretServiceStore(const std::string& schemaName, Options options)
    : schemaName_(schemaName), options_(std::move(options)), context_(g_main_context_new()) {
  if (validUtf8(schemaName_) && !schemaName_.empty()) {
    schema_ = secret_schema_new(schemaName_.c_str(), SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  }
}

SecretServiceStore::~SecretServiceStore() {
  g_main_context_push_thread_default(context_);
  releaseServiceLocked();
  drain(context_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
  if (schema_) secret_schema_unref(static_cast<SecretSchema*>(schema_));
}

bool SecretServiceStore::absentLocked() const { return absentUntil_ && dispatch::now() < *absentUntil_; }

void SecretServiceStore::onNameOwnerChanged(GObject* service, GParamSpec*, void* data) {
  // Runs on the store's context, which runs only inside a call or the
  // destructor, under the store's mutex. A call that is using the service
  // keeps it; the next call sees the new owner and opens a new one.
  auto* store = static_cast<SecretServiceStore*>(data);
  if (!store->serviceInUse_ && store->service_ == reinterpret_cast<SecretService*>(service))
    store->releaseServiceLocked();
}

void SecretServiceStore::releaseServiceLocked() {
  if (!service_) return;
  g_signal_handlers_disconnect_by_data(service_, this);
  GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(service_));
  const gchar* session = secret_service_get_session_dbus_path(service_);
  // Sent to the owner it was opened with, and not waited for: a service
  // that went away took the session with it, and a stuck one is not waited on.
  if (session && !serviceOwner_.empty() && !g_dbus_connection_is_closed(connection)) {
    g_dbus_connection_call(connection, serviceOwner_.c_str(), session, "org.freedesktop.Secret.Session", "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }
  g_object_unref(service_);
  service_ = nullptr;
  serviceOwner_.clear();
}

template <typename Attempt>
OSStatus SecretServiceStore::perform(Attempt attempt) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (absentLocked()) return errSecNotAvailable;
  Call call(*this);
  OSStatus status = attempt(call);
  if (status != errSecSuccess && call.again()) status = attempt(call);
  return status;
}

OSStatus SecretServiceStore::add(const std::string& service, const std::string& account, const std::string& data,
                                 const std::string&) {
  // The Secret Service has no accessibility classes: its items are kept on
  // this device and are readable only while their collection is unlocked,
  // which is what the host asks for (after first unlock, this device only).
  if (!validUtf8(service) || !validUtf8(account)) return errSecParam;
  return perform([&](Call& call) {
    if (OSStatus status = call.connect(); status != errSecSuccess) return status;
    ItemSelector exact{service, account};
    if (OSStatus status = call.search(exact, false); status != errSecSuccess) return status;
    if (!call.items().empty()) return errSecDuplicateItem;
    if (OSStatus status = call.openDefaultCollection(); status != errSecSuccess) return status;

    GHashTable* attributes = attributesFor(exact);
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    GError* error = nullptr;
    SecretItem* item = secret_item_create_sync(call.collection(), static_cast<const SecretSchema*>(schema_),
                                               attributes, service.c_str(), value, SECRET_ITEM_CREATE_NONE,
                                               call.cancellable(), &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (!item) return call.fail(error);
    g_object_unref(item);
    return errSecSuccess;
  });
}

// Connects and finds every item the selector matches; all of them must be
// unlocked, since nothing here may unlock (that would prompt).
OSStatus SecretServiceStore::findAllUnlocked(Call& call, const ItemSelector& selector) {
  if (OSStatus status = call.connect(); status != errSecSuccess) return status;
  if (OSStatus status = call.search(selector, false); status != errSecSuccess) return status;
  if (call.items().empty()) return errSecItemNotFound;
  if (call.anyLocked()) return errSecInteractionNotAllowed;
  return errSecSuccess;
}

OSStatus SecretServiceStore::update(const ItemSelector& selector, const std::string& data) {
  if (!validSelector(selector)) return errSecParam;
  return perform([&](Call& call) {
    if (OSStatus status = findAllUnlocked(call, selector); status != errSecSuccess) return status;
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    OSStatus status = errSecSuccess;
    for (SecretItem* item : call.items()) {
      GError* error = nullptr;
      if (!secret_item_set_secret_sync(item, value, call.cancellable(), &error)) {
        status = call.fail(error);
        break;
      }
    }
    secret_value_unref(value);
    return status;
  });
}

OSStatus SecretServiceStore::remove(const ItemSelector& selector) {
  if (!validSelector(selector)) return errSecParam;
  return perform([&](Call& call) {
    if (OSStatus status = findAllUnlocked(call, selector); status != errSecSuccess) return status;
    for (SecretItem* item : call.items()) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(item, call.cancellable(), &error)) return call.fail(error);
    }
    return errSecSuccess;
  });
}

OSStatus SecretServiceStore::copyFirst(const ItemSelector& selector, std::string* data) {
  if (!validSelector(selector)) return errSecParam;
  return perform([&](Call& call) {
    if (OSStatus status = call.connect(); status != errSecSuccess) return status;
    if (OSStatus status = call.search(selector, true); status != errSecSuccess) return status;
    for (SecretItem* item : call.items()) {
      if (secret_item_get_locked(item)) continue;
      SecretValue* value = secret_item_get_secret(item);
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      data->assign(bytes, length);
      secret_value_unref(value);
      return errSecSuccess;
    }
    return call.items().empty() ? errSecItemNotFound : errSecInteractionNotAllowed;
  });
}

}  // namespace security
