#include "reactnative/RCTLinkingManager.h"

#include <atomic>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"

namespace rn {

namespace {
constexpr const char* kOpenURLNotification = "RCTOpenURLNotification";

std::mutex gMutex;
std::optional<std::string> gInitialURL;
// Whether JavaScript has listened to URL-open events at any time. Only a URL
// that arrives before it first does is kept as the initial URL (the first
// one only): it launched the application. A URL that arrives later, while
// nobody happens to listen, is no launch URL and is not kept.
std::atomic<bool> gEverObserved{false};

RCTModuleRegistrar<RCTLinkingManager> registrar{
    "RCTLinkingManager", "LinkingManager", false,
    {RCTMethod("getInitialURL", &RCTLinkingManager::getInitialURL)}};
}  // namespace

RCTLinkingManager::RCTLinkingManager() = default;

RCTLinkingManager::~RCTLinkingManager() { foundation::NotificationCenter::defaultCenter().removeObserver(this); }

void RCTLinkingManager::startObserving() {
  std::weak_ptr<RCTBridgeModule> weak = weak_from_this();
  foundation::NotificationCenter::defaultCenter().addObserver(
      this, kOpenURLNotification, nullptr, [weak](const foundation::Notification& note) {
        if (auto self = std::static_pointer_cast<RCTLinkingManager>(weak.lock()))
          self->sendEventWithName("url", Value::object({{"url", note.userInfo["url"]}}));
      });
  // Marked only once the observer is in place: a URL that arrives in between
  // is still kept as the initial URL.
  observing_ = true;
  gEverObserved = true;
}

void RCTLinkingManager::stopObserving() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  observing_ = false;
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
    if (!gEverObserved.load() && !gInitialURL) gInitialURL = url;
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
  gEverObserved = false;
}

}  // namespace rn
