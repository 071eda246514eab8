#pragma once
// Software updates for JavaScript: check, then install or dismiss what was
// found, with download and install progress as "marquell.update.progress".
// Nothing checks on its own; every check starts with a call from JavaScript.
// The work is the update framework's (platform/update); this module owns its
// updater and gives it a MarquellUpdateDriver.
//
// Threads: made on the main queue (main-queue set-up). The exported methods
// run on the shared module queue and hand all their work to the main queue,
// where _updater, _driver and the driver's fields live (no lock).
// _hasListeners is written on the module queue as observation starts and
// stops and read on the main thread, so it is atomic.
#include <atomic>
#include <memory>

#include "MarquellUpdateDriver.h"
#include "platform/update/Updater.h"
#include "reactnative/RCTEventEmitter.h"

class MarquellUpdaterModule : public rn::RCTEventEmitter {
 public:
  std::vector<std::string> supportedEvents() override { return {"marquell.update.progress"}; }
  foundation::Value constantsToExport() override;
  void startObserving() override { _hasListeners = true; }
  void stopObserving() override { _hasListeners = false; }

  // Exported to JavaScript.
  void checkForUpdates(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void installUpdate(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void dismissUpdate();

  // Both update entries of the main bundle's Info.json are present and not empty.
  bool isConfigured();
  // Starts the updater once; a failed start keeps nothing, so the next call
  // tries anew. Main thread.
  bool ensureUpdaterStarted(foundation::Error* error);
  // Sends the event while JavaScript listens; drops it otherwise.
  void sendUpdateProgress(foundation::Value body);

  // Main thread.
  const std::shared_ptr<update::Updater>& updater() const { return _updater; }
  const std::shared_ptr<MarquellUpdateDriver>& driver() const { return _driver; }
  bool hasListeners() const { return _hasListeners.load(); }

 private:
  std::shared_ptr<update::Updater> _updater;
  std::shared_ptr<MarquellUpdateDriver> _driver;
  std::atomic<bool> _hasListeners{false};
};
