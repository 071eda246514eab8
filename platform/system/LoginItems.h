#pragma once
// Launching the application at login, as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<bundle identifier>.desktop, whose Exec line runs
// this executable with the bundle.
//
// Status: no entry is "not registered"; an entry that the user switched off in
// the session settings (Hidden=true or X-GNOME-Autostart-enabled=false) waits
// for the user's approval; any other entry is enabled. Without a usable bundle
// identifier or configuration folder the service is "not found".
//
// Threading: plain file work on the calling thread (the host calls it on the
// main thread).
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace sys {

class AppService {
 public:
  enum class Status { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

  // The service for the main bundle.
  static AppService mainAppService();
  // The service for the bundle folder at `bundleURL`.
  explicit AppService(std::string bundleURL);

  Status status() const;
  // Both answer whether they succeeded and fill `error` (readable
  // description) when they did not. Unregistering an entry that is not there
  // succeeds.
  bool registerAndReturnError(foundation::Error* error) const;
  bool unregisterAndReturnError(foundation::Error* error) const;

  // Where the entry lives, when the service is found.
  std::optional<std::string> entryPath() const;

 private:
  std::string bundleURL_;
};

}  // namespace sys
