#pragma once
// The updater module's user driver: no interface of its own, it turns each
// call of the update framework into a promise result of the module or a
// "marquell.update.progress" event.
//
// Threads: main thread only. The update framework calls it there, and the
// module's steps that read or write its fields run there (handed over from
// the shared module queue), so the fields carry no lock.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/update/UserDriver.h"
#include "reactnative/RCTBridgeModule.h"

class MarquellUpdaterModule;

class MarquellUpdateDriver : public update::UserDriver {
 public:
  // The module that made this driver; it owns the driver, not the reverse.
  std::weak_ptr<MarquellUpdaterModule> module;
  // The framework's answer to a found update; set while it awaits the user's choice.
  std::function<void(update::UpdateChoice)> pendingChoiceReply;
  // The check in flight.
  rn::RCTPromiseResolveBlock checkResolve;
  // The install in flight.
  rn::RCTPromiseResolveBlock installResolve;
  rn::RCTPromiseRejectBlock installReject;
  // Of the current download; expectedLength is 0 until the size is known.
  uint64_t expectedLength = 0;
  uint64_t receivedLength = 0;

  // Hands `body` to the module's sendUpdateProgress while the module exists.
  void emitProgress(foundation::Value body);
  // Settles the check in flight with `value`; nothing when none is held.
  void resolveCheckWith(const foundation::Value& value);

  // The user-driver protocol.
  void permissionRequested(const update::UpdatePermissionRequest& request,
                           std::function<void(update::UpdatePermissionResponse)> reply) override;
  void checkStarted(update::CancellationHandle cancel) override;
  void updateFound(const update::AppcastItem& update, const update::UpdateState& state,
                   std::function<void(update::UpdateChoice)> reply) override;
  void releaseNotesReceived(const foundation::Bytes& notes) override;
  void releaseNotesFailed(const foundation::Error& error) override;
  void updateNotFound(const foundation::Error& error, update::Acknowledgement acknowledge) override;
  void updaterError(const foundation::Error& error, update::Acknowledgement acknowledge) override;
  void downloadStarted(update::CancellationHandle cancel) override;
  void downloadLengthKnown(uint64_t expectedLength) override;
  void downloadDataReceived(uint64_t length) override;
  void extractionStarted() override;
  void extractionProgress(double fraction) override;
  void readyToInstall(std::function<void(update::UpdateChoice)> reply) override;
  void installerStarted(bool applicationTerminated, std::function<void()> retryTerminating) override;
  void installedAndRelaunched(bool relaunched, update::Acknowledgement acknowledge) override;
  void installationDismissed() override;
};
