#pragma once
// The data-protection keychain on Linux: the Secret Service (GNOME Keyring,
// KWallet) over the D-Bus session bus through libsecret. Items carry the
// attributes "service" and "account" under a schema named after the
// application's bundle identifier, and are created in the default collection.
//
// The store never prompts. It never asks the service to unlock anything: a
// locked item or collection answers errSecInteractionNotAllowed. No session
// bus, no service on it, or no default collection answers errSecNotAvailable
// or errSecNoSuchKeychain, and every call gives up after a bounded time
// (a pending prompt is dismissed), so the caller can fall back at once. Once a
// call has run out of time the service counts as absent for a while: calls in
// that window answer errSecNotAvailable without waiting on it again, so an
// operation made of several calls waits on a hung service only once.
//
// The bus is DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; none is
// ever autolaunched; a bus going away never ends the process.
//
// Sessions: the service keeps a session (the channel secrets travel in) until
// the bus connection that opened it closes, and the process's shared session
// connection stays open as long as anything in the host holds it. So the
// store opens the service with one session and keeps both across calls, and
// opens new ones only when the old are gone: the connection closed, the
// service's name changed owner (a restarted daemon knows none of the old
// sessions), or a call failed in a way that leaves them in doubt (their
// session is then closed). A call whose request reached no service at all
// because the kept one has gone since the last call is made once more, at
// once, on a new service. The store closes its session when it is destroyed.
//
// Threading: calls are serialised by the store's mutex; each runs its D-Bus
// work on the store's main context, pushed on the calling thread for the call;
// signals for the kept service wait there between calls.
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/security/Keychain.h"

typedef struct _GMainContext GMainContext;
typedef struct _GObject GObject;
typedef struct _GParamSpec GParamSpec;
typedef struct _SecretService SecretService;

namespace security {

class SecretServiceStore : public KeychainStore {
 public:
  struct Options {
    double timeoutSeconds = 10;
    // How long the service counts as absent after a call timed out (on the dispatch clock).
    double absentAfterTimeoutSeconds = 60;
  };

  explicit SecretServiceStore(const std::string& schemaName) : SecretServiceStore(schemaName, Options{}) {}
  SecretServiceStore(const std::string& schemaName, Options options);
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  OSStatus add(const std::string& service, const std::string& account, const std::string& data,
               const std::string& accessible) override;
  OSStatus update(const ItemSelector& selector, const std::string& data) override;
  OSStatus remove(const ItemSelector& selector) override;
  OSStatus copyFirst(const ItemSelector& selector, std::string* data) override;

 private:
  class Call;
  OSStatus findAllUnlocked(Call& call, const ItemSelector& selector);
  // Runs `attempt` as one call, and once more when it failed only because
  // the kept service had gone.
  template <typename Attempt>
  OSStatus perform(Attempt attempt);

  // Under mutex_: true while a recent timeout makes the service count as absent.
  bool absentLocked() const;
  // Under mutex_: lets go of the kept service, closing its session when its
  // connection is still open.
  void releaseServiceLocked();
  static void onNameOwnerChanged(GObject* service, GParamSpec*, void* store);

  std::string schemaName_;
  Options options_;
  void* schema_ = nullptr;  // the libsecret schema
  std::mutex mutex_;
  // Guarded by mutex_; set by a call that ran out of time.
  mutable std::optional<dispatch::TimePoint> absentUntil_;
  GMainContext* context_ = nullptr;
  // Guarded by mutex_: the service with its open session, kept across calls,
  // and the unique bus name that owned the service's name when it was opened.
  SecretService* service_ = nullptr;
  std::string serviceOwner_;
  bool serviceInUse_ = false;  // guarded by mutex_: a call has it
};

}  // namespace security
