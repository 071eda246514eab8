#include "platform/security/SecretServiceStore.h"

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

}  // namespace

// One store call: a private main context, the session bus connection, the
// service with an open session, and a deadline that cancels all of it.
class SecretServiceStore::Call {
 public:
  Call(const SecretServiceStore& store)
      : store_(store), context_(g_main_context_new()), cancellable_(g_cancellable_new()),
        deadline_(cancellable_, store.options_.timeoutSeconds) {
    g_main_context_push_thread_default(context_);
  }

  ~Call() {
    deadline_.stop();
    if (deadline_.expired())
      store_.absentUntil_ = dispatch::now() + dispatch::secondsToNanos(store_.options_.absentAfterTimeoutSeconds);
    for (SecretItem* item : items_) g_object_unref(item);
    if (collection_) g_object_unref(collection_);
    if (service_) g_object_unref(service_);
    // Dropping the last reference lets GIO make a fresh connection for the
    // next call, so a restarted bus or service is picked up.
    if (connection_) g_object_unref(connection_);
    // Let what the objects left on the context (idle unrefs, closed signals) run.
    for (int i = 0; i < 100 && g_main_context_iteration(context_, FALSE); ++i) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    g_object_unref(cancellable_);
  }

  OSStatus connect() {
    // The bus is found as GIO finds it, but never by autolaunching one.
    if (!sessionBusAddress() || !store_.schema_) return errSecNotAvailable;
    GError* error = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable_, &error);
    if (!connection_) return fail(error);
    // The process's shared session connection: losing the bus must not end the process.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    if (g_dbus_connection_is_closed(connection_)) return errSecNotAvailable;
    service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable_, &error);
    if (!service_) return fail(error);
    return errSecSuccess;
  }

  // Finds the matching items, with their secrets when `loadSecrets`.
  OSStatus search(const ItemSelector& selector, bool loadSecrets) {
    GError* error = nullptr;
    GHashTable* attributes = attributesFor(selector);
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GList* found = secret_service_search_sync(service_, static_cast<const SecretSchema*>(store_.schema_), attributes, flags, cancellable_, &error);
    g_hash_table_unref(attributes);
    if (error) {
      g_list_free_full(found, g_object_unref);
      return fail(error);
    }
    for (GList* l = found; l; l = l->next) items_.push_back(static_cast<SecretItem*>(l->data));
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
    collection_ = secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                   cancellable_, &error);
    if (error) return fail(error);
    if (!collection_) return errSecNoSuchKeychain;
    if (secret_collection_get_locked(collection_)) return errSecInteractionNotAllowed;
    return errSecSuccess;
  }

  OSStatus fail(GError* error) {
    OSStatus status = statusFor(error);
    if (error) g_error_free(error);
    return status;
  }

  GCancellable* cancellable() const { return cancellable_; }
  const std::vector<SecretItem*>& items() const { return items_; }
  SecretCollection* collection() const { return collection_; }

 private:
  const SecretServiceStore& store_;
  GMainContext* context_;
  GCancellable* cancellable_;
  Deadline deadline_;
  GDBusConnection* connection_ = nullptr;
  SecretService* service_ = nullptr;
  SecretCollection* collection_ = nullptr;
  std::vector<SecretItem*> items_;
};

SecretServiceStore::SecretServiceStore(const std::string& schemaName, Options options)
    : schemaName_(schemaName), options_(std::move(options)) {
  if (validUtf8(schemaName_) && !schemaName_.empty()) {
    schema_ = secret_schema_new(schemaName_.c_str(), SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  }
}

bool SecretServiceStore::absentLocked() const { return absentUntil_ && dispatch::now() < *absentUntil_; }

SecretServiceStore::~SecretServiceStore() {
  if (schema_) secret_schema_unref(static_cast<SecretSchema*>(schema_));
}

OSStatus SecretServiceStore::add(const std::string& service, const std::string& account, const std::string& data,
                                 const std::string&) {
  // The Secret Service has no accessibility classes: its items are kept on
  // this device and are readable only while their collection is unlocked,
  // which is what the host asks for (after first unlock, this device only).
  if (!validUtf8(service) || !validUtf8(account)) return errSecParam;
  std::lock_guard<std::mutex> lock(mutex_);
  if (absentLocked()) return errSecNotAvailable;
  Call call(*this);
  if (OSStatus status = call.connect(); status != errSecSuccess) return status;
  ItemSelector exact{service, account};
  if (OSStatus status = call.search(exact, false); status != errSecSuccess) return status;
  if (!call.items().empty()) return errSecDuplicateItem;
  if (OSStatus status = call.openDefaultCollection(); status != errSecSuccess) return status;

  GHashTable* attributes = attributesFor(exact);
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
  GError* error = nullptr;
  SecretItem* item = secret_item_create_sync(call.collection(), static_cast<const SecretSchema*>(schema_), attributes, service.c_str(), value,
                                             SECRET_ITEM_CREATE_NONE, call.cancellable(), &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (!item) return call.fail(error);
  g_object_unref(item);
  return errSecSuccess;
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
  std::lock_guard<std::mutex> lock(mutex_);
  if (absentLocked()) return errSecNotAvailable;
  Call call(*this);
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
}

OSStatus SecretServiceStore::remove(const ItemSelector& selector) {
  if (!validSelector(selector)) return errSecParam;
  std::lock_guard<std::mutex> lock(mutex_);
  if (absentLocked()) return errSecNotAvailable;
  Call call(*this);
  if (OSStatus status = findAllUnlocked(call, selector); status != errSecSuccess) return status;
  for (SecretItem* item : call.items()) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(item, call.cancellable(), &error)) return call.fail(error);
  }
  return errSecSuccess;
}

OSStatus SecretServiceStore::copyFirst(const ItemSelector& selector, std::string* data) {
  if (!validSelector(selector)) return errSecParam;
  std::lock_guard<std::mutex> lock(mutex_);
  if (absentLocked()) return errSecNotAvailable;
  Call call(*this);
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
}

}  // namespace security
