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
// ever autolaunched. Each call opens the service afresh and lets go of the
// connection when it ends, so the store keeps no proxy that could go stale
// when the bus or the service restarts; a bus going away never ends the process.
//
// Threading: calls are serialised by the store's mutex; each runs its D-Bus
// work on a private main context pushed on the calling thread.
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/security/Keychain.h"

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

  // Under mutex_: true while a recent timeout makes the service count as absent.
  bool absentLocked() const;

  std::string schemaName_;
  Options options_;
  void* schema_ = nullptr;  // the libsecret schema
  std::mutex mutex_;
  // Guarded by mutex_; set by a call that ran out of time.
  mutable std::optional<dispatch::TimePoint> absentUntil_;
};

}  // namespace security
