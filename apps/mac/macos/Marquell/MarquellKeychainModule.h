#pragma once
// Keeps the JavaScript application's secrets as text, one generic-password
// item per service and account. Every operation tries the data-protection
// keychain (the Secret Service) first and falls back to the file-based
// keychain ("legacy" in the log lines), each by its own rule.
//
// Names with no UTF-8 form: a service or account whose JavaScript text holds a
// lone surrogate is rejected with the method's code and "OSStatus -50" (a bad
// parameter), so two such names can never reach one item; a secret with no
// UTF-8 form is stored as empty data.
//
// Threading: no method queue of its own, so every method runs on the shared
// module queue and blocks it for the keychain calls. No state, no lock.
#include <optional>
#include <string>

#include "reactnative/RCTBridgeModule.h"

class MarquellKeychainModule : public rn::RCTBridgeModule {
 public:
  using Name = std::optional<rn::RCTUnicodeString>;
  void setItem(Name service, Name account, Name secret, rn::RCTPromiseResolveBlock resolve,
               rn::RCTPromiseRejectBlock reject);
  void getItem(Name service, Name account, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void removeItem(Name service, Name account, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
  void removeAll(Name service, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject);
};
