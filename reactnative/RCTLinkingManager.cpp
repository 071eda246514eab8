#include "reactnative/RCTLinkingManager.h"

#include <atomic>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"

namespace rn {

namespace {
constexpr const char* kOpenURLNotification = "RCTOpenURLNotification";

std::mutex gMutex;
std::optional<std::string> gInitialURL;
// Instances that listen to URL-open events. A URL that arrives while none
// listens is kept as the initial URL (the first one only), so it is not lost
// between an instance's creation and JavaScript's first listener.
std::atomic<int> gObserving{0};

RCTModuleRegistrar<RCTLinkingManager> registrar{
    "RCTLinkingManager", "LinkingManager", false,
    {RCTMethod("getInitialURL", &RCTLinkingManager::getInitialURL)}};
}  // namespace

RCTLinkingManager::RCTLinkingManager() = default;

RCTLinkingManager::~RCTLinkingManager() {
  if (observing_.exchange(false)) --gObserving;
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void RCTLinkingManager::startObserving() {
  std::weak_ptr<RCTBridgeModule> weak = weak_from_this();
  foundation::NotificationCenter::defaultCenter().addObserver(
      this, kOpenURLNotification, nullptr, [weak](const foundation::Notification& note) {
        if (auto self = std::static_pointer_cast<RCTLinkingManager>(weak.lock()))
          self->sendEventWithName("url", Value::object({{"url", note.userInfo["url"]}}));
      });
  // Counted only once the observer is in place: a URL that arrives in between
  // is still kept as the initial URL.
  if (!observing_.exchange(true)) ++gObserving;
}

void RCTLinkingManager::stopObserving() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  if (observing_.exchange(false)) --gObserving;
}

void RCTLinkingManager::getInitialURL(RCTPromiseResolveBlock resolve, RCTPromiseRejectBlock) {
  auto url = initialURL();
  resolve(url ? Value(*url) : Value::null());
}

void RCTLinkingManager::getUrlEventHandler(const ui::AppleEvent& event, const ui::AppleEvent*) {
  Value direct = event.paramForKeyword(ui::keyDirectObject);
  if (!direct.isString()) return;
  const std::string& url = direct.asString();
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gObserving.load() == 0 && !gInitialURL) gInitialURL = url;
  }
  foundation::NotificationCenter::defaultCenter().post(kOpenURLNotification, nullptr,
                                                       Value::object({{"url", url}}));
}

std::optional<std::string> RCTLinkingManager::initialURL() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gInitialURL;
}

void RCTLinkingManager::resetForTesting() {
  std::lock_guard<std::mutex> lock(gMutex);
  gInitialURL.reset();
}

}  // namespace rn
