#include "MarquellUpdaterModule.h"

#include "AppDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"
#include "platform/update/Relaunch.h"

using foundation::Value;

namespace {

rn::RCTModuleRegistrar<MarquellUpdaterModule> registrar{
    "MarquellUpdaterModule",
    "",
    true,
    {rn::RCTMethod("checkForUpdates", &MarquellUpdaterModule::checkForUpdates),
     rn::RCTMethod("installUpdate", &MarquellUpdaterModule::installUpdate),
     rn::RCTMethod("dismissUpdate", &MarquellUpdaterModule::dismissUpdate)}};

}  // namespace

Value MarquellUpdaterModule::constantsToExport() { return Value::object({{"isUpdaterBuild", true}}); }

bool MarquellUpdaterModule::isConfigured() {
  const foundation::Bundle& bundle = foundation::Bundle::main();
  return !bundle.objectForInfoDictionaryKey(update::kFeedUrlKey).empty() &&
         !bundle.objectForInfoDictionaryKey(update::kPublicEdKeyKey).empty();
}

bool MarquellUpdaterModule::ensureUpdaterStarted(foundation::Error* error) {
  if (_updater) return true;
  auto driver = std::make_shared<MarquellUpdateDriver>();
  driver->module = std::static_pointer_cast<MarquellUpdaterModule>(shared_from_this());
  auto updater = update::Updater::create(foundation::Bundle::main(), foundation::Bundle::main(), driver);
  updater->setAutomaticallyChecksForUpdates(false);
  updater->setAutomaticallyDownloadsUpdates(false);
  if (!updater->startUpdater(error)) return false;
  _driver = std::move(driver);
  _updater = std::move(updater);
  // An installed update is run once the application has terminated through
  // the barrier; the step does nothing when no install happened.
  AppDelegate::addAfterTerminationStep([] { update::relaunchIfPending(); });
  return true;
}

void MarquellUpdaterModule::checkForUpdates(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) {
  auto self = std::static_pointer_cast<MarquellUpdaterModule>(shared_from_this());
  dispatch::mainQueue()->async([self, resolve = std::move(resolve)]() mutable {
    if (!self->isConfigured()) return resolve(Value::null());
    foundation::Error error;
    if (!self->ensureUpdaterStarted(&error)) {
      foundation::systemLog("[MarquellUpdater] startUpdater failed: " + error.localizedDescription());
      return resolve(Value::null());
    }
    MarquellUpdateDriver& driver = *self->_driver;
    // A check in flight keeps its answer; a found update keeps waiting for a choice.
    if (driver.checkResolve || driver.pendingChoiceReply) return resolve(Value::null());
    driver.checkResolve = std::move(resolve);
    self->_updater->checkForUpdates();
  });
}

void MarquellUpdaterModule::installUpdate(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject) {
  auto self = std::static_pointer_cast<MarquellUpdaterModule>(shared_from_this());
  dispatch::mainQueue()->async([self, resolve = std::move(resolve), reject = std::move(reject)]() mutable {
    MarquellUpdateDriver* driver = self->_driver.get();
    if (!driver || !driver->pendingChoiceReply) {
      return reject("NO_PENDING_UPDATE", "no update session awaiting a choice", std::nullopt);
    }
    auto reply = std::move(driver->pendingChoiceReply);
    driver->pendingChoiceReply = nullptr;
    driver->installResolve = std::move(resolve);
    driver->installReject = std::move(reject);
    reply(update::UpdateChoice::Install);
  });
}

void MarquellUpdaterModule::dismissUpdate() {
  auto self = std::static_pointer_cast<MarquellUpdaterModule>(shared_from_this());
  dispatch::mainQueue()->async([self] {
    if (!self->_driver) return;
    auto reply = std::move(self->_driver->pendingChoiceReply);
    self->_driver->pendingChoiceReply = nullptr;
    if (reply) reply(update::UpdateChoice::Dismiss);
  });
}

void MarquellUpdaterModule::sendUpdateProgress(Value body) {
  if (_hasListeners.load()) sendEventWithName("marquell.update.progress", std::move(body));
}
