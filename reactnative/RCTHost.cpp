/*
 * Keeps the JavaScript runtime and the bundle path, evaluates the bundle once, and shuts down the
 * runtime before its modules. A process-wide current host sits behind gCurrentMutex.
 */
#include "reactnative/RCTHost.h"

#include <mutex>

#include "platform/foundation/Paths.h"
#include "reactnative/RCTModuleRegistry.h"

namespace rn {

namespace {
std::mutex gCurrentMutex;
std::shared_ptr<RCTHost>& currentSlot() {
  // Allocated and never freed, so the slot is not destroyed during static destruction at exit.
  static auto* slot = new std::shared_ptr<RCTHost>;
  return *slot;
}
}  // namespace

RCTHost::RCTHost(std::optional<std::string> bundlePath)
    : bundlePath_(std::move(bundlePath)), runtime_(JSRuntime::create()) {}

bool RCTHost::start(std::string* error) {
  if (started_) return true;
  if (!bundlePath_) {
    if (error) *error = "no JavaScript bundle to load";
    return false;
  }
  std::string path = *bundlePath_;
  if (path.rfind("file://", 0) == 0) path = path.substr(7);
  auto source = foundation::readFile(path);
  if (!source) {
    if (error) *error = "cannot read the JavaScript bundle at " + path;
    return false;
  }
  // Set only once the file was read, so a failed start can be retried, and a later start returns
  // true without reading again.
  started_ = true;
  runtime_->evaluateScript(std::move(*source), path);
  return true;
}

// JavaScript stops first, so nothing reaches a module while it is being
// invalidated or after.
void RCTHost::invalidate() {
  runtime_->invalidate();
  runtime_->moduleRegistry()->invalidate();
}

std::shared_ptr<RCTHost> RCTHost::current() {
  std::lock_guard<std::mutex> lock(gCurrentMutex);
  return currentSlot();
}

void RCTHost::setCurrent(std::shared_ptr<RCTHost> host) {
  std::lock_guard<std::mutex> lock(gCurrentMutex);
  currentSlot() = std::move(host);
}

}  // namespace rn
