#include "MarquellUpdateDriver.h"

#include <algorithm>

#include "MarquellUpdaterModule.h"

using foundation::Value;

void MarquellUpdateDriver::emitProgress(Value body) {
  if (auto owner = module.lock()) owner->sendUpdateProgress(std::move(body));
}

void MarquellUpdateDriver::resolveCheckWith(const Value& value) {
  if (!checkResolve) return;
  rn::RCTPromiseResolveBlock resolve = std::move(checkResolve);
  checkResolve = nullptr;
  resolve(value);
}

void MarquellUpdateDriver::permissionRequested(const update::UpdatePermissionRequest&,
                                               std::function<void(update::UpdatePermissionResponse)> reply) {
  reply(update::UpdatePermissionResponse{/*automaticUpdateChecks*/ false, /*sendSystemProfile*/ false});
}

void MarquellUpdateDriver::checkStarted(update::CancellationHandle) {}

void MarquellUpdateDriver::updateFound(const update::AppcastItem& update, const update::UpdateState&,
                                       std::function<void(update::UpdateChoice)> reply) {
  // A reply kept from before is dropped unanswered.
  pendingChoiceReply = std::move(reply);
  std::string version = update.displayVersionString.value_or(update.versionString.value_or(""));
  std::string notes = update.itemDescription.value_or("");
  resolveCheckWith(Value::object({{"version", version}, {"notes", notes}}));
}

void MarquellUpdateDriver::releaseNotesReceived(const foundation::Bytes&) {}

void MarquellUpdateDriver::releaseNotesFailed(const foundation::Error&) {}

void MarquellUpdateDriver::updateNotFound(const foundation::Error&, update::Acknowledgement acknowledge) {
  if (acknowledge) acknowledge();
  resolveCheckWith(Value::null());
}

void MarquellUpdateDriver::updaterError(const foundation::Error& error, update::Acknowledgement acknowledge) {
  if (acknowledge) acknowledge();
  if (installReject) {
    rn::RCTPromiseRejectBlock reject = std::move(installReject);
    installReject = nullptr;
    installResolve = nullptr;
    std::string message = error.localizedDescription().empty() ? "update failed" : error.localizedDescription();
    reject("UPDATE_FAILED", message, error);
  }
  resolveCheckWith(Value::null());
  pendingChoiceReply = nullptr;
}

void MarquellUpdateDriver::downloadStarted(update::CancellationHandle) {
  expectedLength = 0;
  receivedLength = 0;
  emitProgress(Value::object({{"kind", "download"}}));
}

void MarquellUpdateDriver::downloadLengthKnown(uint64_t length) { expectedLength = length; }

void MarquellUpdateDriver::downloadDataReceived(uint64_t length) {
  receivedLength += length;
  if (expectedLength == 0) return;
  double fraction = std::min(1.0, static_cast<double>(receivedLength) / static_cast<double>(expectedLength));
  emitProgress(Value::object({{"kind", "download"}, {"fraction", fraction}}));
}

void MarquellUpdateDriver::extractionStarted() { emitProgress(Value::object({{"kind", "installing"}})); }

void MarquellUpdateDriver::extractionProgress(double) { emitProgress(Value::object({{"kind", "installing"}})); }

void MarquellUpdateDriver::readyToInstall(std::function<void(update::UpdateChoice)> reply) {
  if (installResolve) {
    rn::RCTPromiseResolveBlock resolve = std::move(installResolve);
    installResolve = nullptr;
    installReject = nullptr;
    resolve(Value(true));
  }
  reply(update::UpdateChoice::Install);
}

void MarquellUpdateDriver::installerStarted(bool, std::function<void()>) {}

void MarquellUpdateDriver::installedAndRelaunched(bool, update::Acknowledgement acknowledge) {
  if (acknowledge) acknowledge();
}

void MarquellUpdateDriver::installationDismissed() { pendingChoiceReply = nullptr; }
