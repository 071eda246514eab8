#pragma once
// The host's application delegate: runs the component "Marquell" from the
// main bundle's resource "main.jsbundle".
#include <optional>
#include <string>

#include "reactnative/RCTAppDelegate.h"

class AppDelegate : public rn::RCTAppDelegate {
 public:
  std::optional<std::string> bundleURL() override;
  std::optional<std::string> sourceURLForBridge(rn::RCTBridge*) override { return bundleURL(); }
  bool concurrentRootEnabled() override { return false; }

  void applicationDidFinishLaunching(const foundation::Notification& note) override;
};
