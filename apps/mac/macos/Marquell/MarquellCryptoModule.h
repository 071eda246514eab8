#pragma once
// PBKDF2 with HMAC-SHA256 for JavaScript. Passwords, salts and keys cross as
// base64 strings so that any bytes pass unchanged.
//
// Threads: the exported method runs on the shared module queue only long
// enough to hand the work to the global user-initiated queue, where several
// derivations may run at once; each promise settles when its own derivation
// ends. No state is kept, so nothing is locked.
#include <cstdint>
#include <optional>
#include <string>

#include "reactnative/RCTBridgeModule.h"

class MarquellCryptoModule : public rn::RCTBridgeModule {
 public:
  void pbkdf2Sha256(std::optional<std::string> passwordBase64, std::optional<std::string> saltBase64,
                    double iterations, double keyLength, rn::RCTPromiseResolveBlock resolve,
                    rn::RCTPromiseRejectBlock reject);

  // The derivation itself, answering 0 or a status in the platform's key
  // derivation numbering (kCCParamError -4300, kCCMemoryFailure -4302).
  static int deriveKey(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                       uint32_t iterations, uint8_t* out, size_t keyLength);

  static constexpr int kCCSuccess = 0;
  static constexpr int kCCParamError = -4300;
  static constexpr int kCCMemoryFailure = -4302;
};
