#pragma once
// Asks and changes whether the application is opened at login
// (JavaScript name "MarquellLaunchAtLogin").
//
// Threading: each method hands its whole work to the main queue and returns
// at once; promises are settled on the main thread.
#include "reactnative/RCTBridgeModule.h"

class MarquellLaunchAtLoginModule : public rn::RCTBridgeModule {
 public:
  void isLaunchAtLoginEnabled(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void setLaunchAtLoginEnabled(bool enabled, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
};
