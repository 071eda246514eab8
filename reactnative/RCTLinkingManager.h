#pragma once
// The linking module: hands URL-open events to JavaScript as "url" {"url"}.
// The first URL that arrives before JavaScript first listens, and before it
// first asks for the initial URL, is kept as the initial URL, which JavaScript
// reads with getInitialURL; the others that arrive before the first listen are
// sent, in order, when it first listens.
#include <optional>
#include <string>

#include "platform/ui/AppleEvent.h"
#include "reactnative/RCTEventEmitter.h"

namespace rn {

class RCTLinkingManager : public RCTEventEmitter {
 public:
  RCTLinkingManager();
  ~RCTLinkingManager() override;

  std::vector<std::string> supportedEvents() override { return {"url"}; }
  void startObserving() override;
  void stopObserving() override;

  void getInitialURL(RCTPromiseResolveBlock resolve, RCTPromiseRejectBlock reject);

  // The handler of URL-open Apple events: reads the direct parameter as a URL.
  static void getUrlEventHandler(const ui::AppleEvent& event, const ui::AppleEvent* replyEvent);
  static std::optional<std::string> initialURL();
  // Forgets the kept URLs and that anyone listened. For tests.
  static void resetForTesting();
};

}  // namespace rn
