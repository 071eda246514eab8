#pragma once
// Asks whether this application handles "mailto" links, and makes it the
// handler (the XDG default for x-scheme-handler/mailto).
//
// Threading: methods run on the shared module queue; makeDefault's promise is
// settled on the queue on which the platform completes the claim.
#include "reactnative/RCTBridgeModule.h"

class MarquellDefaultMailerModule : public rn::RCTBridgeModule {
 public:
  void isDefault(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void makeDefault(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
};
