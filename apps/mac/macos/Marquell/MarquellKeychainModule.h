#pragma once
// Keeps the JavaScript application's secrets as text, one generic-password
// item per service and account. Every operation tries the data-protection
// keychain (the Secret Service) first and falls back to the file-based
// keychain ("legacy" in the log lines), each by its own rule.
//
// Threading: no method queue of its own, so every method runs on the shared
// module queue and blocks it for the keychain calls. No state, no lock.
#include <optional>
#include <string>

#include "reactnative/RCTBridgeModule.h"

class MarquellKeychainModule : public rn::RCTBridgeModule {
 public:
  void setItem(std::optional<std::string> service, std::optional<std::string> account,
               std::optional<std::string> secret, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void getItem(std::optional<std::string> service, std::optional<std::string> account,
               rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void removeItem(std::optional<std::string> service, std::optional<std::string> account,
                  rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void removeAll(std::optional<std::string> service, rn::RCTPromiseResolveBlock resolve,
                 rn::RCTPromiseRejectBlock reject);
};
