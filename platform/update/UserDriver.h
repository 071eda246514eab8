#pragma once
// The user-driver protocol: how the updater asks and tells whoever stands for
// the user. Every call arrives on the main thread, in the order of an update
// session; replies and acknowledgements may be called on the main thread at
// any later time, at most once each (later calls do nothing).
#include <cstdint>
#include <functional>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Error.h"
#include "platform/update/Appcast.h"

namespace update {

// The answer to a found update (1: download and install it) and to an update
// ready to install (1: install it and relaunch). 2 dismisses either.
enum class UpdateChoice : int { Install = 1, Dismiss = 2 };

struct UpdatePermissionRequest {};
struct UpdatePermissionResponse {
  bool automaticUpdateChecks = false;
  bool sendSystemProfile = false;
};

// What the session knew when it found the update.
struct UpdateState {
  bool userInitiated = true;
};

using Acknowledgement = std::function<void()>;
using CancellationHandle = std::function<void()>;

class UserDriver {
 public:
  virtual ~UserDriver() = default;
  virtual void permissionRequested(const UpdatePermissionRequest& request,
                                   std::function<void(UpdatePermissionResponse)> reply) = 0;
  virtual void checkStarted(CancellationHandle cancel) = 0;
  virtual void updateFound(const AppcastItem& update, const UpdateState& state,
                           std::function<void(UpdateChoice)> reply) = 0;
  virtual void releaseNotesReceived(const foundation::Bytes& notes) = 0;
  virtual void releaseNotesFailed(const foundation::Error& error) = 0;
  virtual void updateNotFound(const foundation::Error& error, Acknowledgement acknowledge) = 0;
  virtual void updaterError(const foundation::Error& error, Acknowledgement acknowledge) = 0;
  virtual void downloadStarted(CancellationHandle cancel) = 0;
  virtual void downloadLengthKnown(uint64_t expectedLength) = 0;
  virtual void downloadDataReceived(uint64_t length) = 0;
  virtual void extractionStarted() = 0;
  virtual void extractionProgress(double fraction) = 0;
  virtual void readyToInstall(std::function<void(UpdateChoice)> reply) = 0;
  virtual void installerStarted(bool applicationTerminated, std::function<void()> retryTerminating) = 0;
  virtual void installedAndRelaunched(bool relaunched, Acknowledgement acknowledge) = 0;
  virtual void installationDismissed() = 0;
};

}  // namespace update
