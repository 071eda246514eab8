#include "reactnative/RCTLinkingManager.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace rn {

namespace {
constexpr const char* kOpenURLNotification = "RCTOpenURLNotification";

// Orders URL-open events against JavaScript's first listen, so each URL is
// either kept for it or posted after the kept ones went out.
std::mutex gMutex;
std::optional<std::string> gInitialURL;
// URLs after the initial one that arrived before JavaScript first listened
// (links clicked while the application starts); sent as "url" events, in
// order, when it first does.
std::vector<std::string> gEarlyURLs;
// Whether JavaScript has listened to URL-open events at any time. Only the
// first URL that arrives before it first does is the initial URL: it launched
// the application. A URL that arrives later, while nobody happens to listen,
// is no launch URL and is not kept.
bool gEverObserved = false;
// Whether JavaScript has asked for the initial URL. Once it has, the answer
// stands: a URL that arrives later, before the first listen, is kept with the
// early ones and sent as an event, never made the initial URL unread.
bool gInitialURLAsked = false;

RCTModuleRegistrar<RCTLinkingManager> registrar{
    "RCTLinkingManager", "LinkingManager", false,
    {RCTMethod("getInitialURL", &RCTLinkingManager::getInitialURL)}};
}  // namespace

RCTLinkingManager::RCTLinkingManager() = default;

RCTLinkingManager::~RCTLinkingManager() { foundation::NotificationCenter::defaultCenter().removeObserver(this); }

void RCTLinkingManager::startObserving() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::weak_ptr<RCTBridgeModule> weak = weak_from_this();
  foundation::NotificationCenter::defaultCenter().addObserver(
      this, kOpenURLNotification, nullptr, [weak](const foundation::Notification& note) {
        if (auto self = std::static_pointer_cast<RCTLinkingManager>(weak.lock()))
          self->sendEventWithName("url", Value::object({{"url", note.userInfo["url"]}}));
      });
  if (gEverObserved) return;
  gEverObserved = true;
  // Under the lock: a URL that arrives meanwhile is posted after these.
  for (auto& url : std::exchange(gEarlyURLs, {})) sendEventWithName("url", Value::object({{"url", url}}));
}

void RCTLinkingManager::stopObserving() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void RCTLinkingManager::getInitialURL(RCTPromiseResolveBlock resolve, RCTPromiseRejectBlock) {
  std::optional<std::string> url;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gInitialURLAsked = true;
    url = gInitialURL;
  }
  resolve(url ? Value(*url) : Value::null());
}

void RCTLinkingManager::getUrlEventHandler(const ui::AppleEvent& event, const ui::AppleEvent*) {
  Value direct = event.paramForKeyword(ui::keyDirectObject);
  if (!direct.isString()) return;
  const std::string& url = direct.asString();
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gEverObserved) {
    if (!gInitialURL && !gInitialURLAsked)
      gInitialURL = url;
    else
      gEarlyURLs.push_back(url);
    return;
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
  gEarlyURLs.clear();
  gEverObserved = false;
  gInitialURLAsked = false;
}

}  // namespace rn
