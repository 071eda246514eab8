#include "MarquellCryptoModule.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "MarquellPbkdf2.h"
#include "platform/foundation/Base64.h"

namespace {

rn::RCTModuleRegistrar<MarquellCryptoModule> registrar{
    "MarquellCryptoModule", "", false, {rn::RCTMethod("pbkdf2Sha256", &MarquellCryptoModule::pbkdf2Sha256)}};

// A JavaScript number as the platform's integer conversion sees it: the
// fraction dropped, a negative value wrapping around, NaN as 0.
uint64_t toMachineWord(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  if (value >= 0) return static_cast<uint64_t>(value);
  if (value <= -9223372036854775808.0) return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
  return static_cast<uint64_t>(static_cast<int64_t>(value));
}

// The most a key buffer may take: half the physical memory. Linux hands out
// larger buffers too and ends the process when they are filled.
uint64_t allocatableBytes() {
  static const uint64_t limit = [] {
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2
                                     : uint64_t{1} << 30;
  }();
  return limit;
}

// The longest key the promise can carry to JavaScript. Resolving holds the
// key, its base64 text, that text as UTF-16 and JavaScriptCore's own copy at
// once (about eight bytes per key byte), and a JavaScript string stops at
// 2^31 - 1 units; a longer key is a failed derivation, not an abort.
uint64_t resolvableKeyBytes() {
  constexpr uint64_t kByJSStringLength = rn::RCTMaxStringLength / 4 * 3;
  return std::min<uint64_t>(kByJSStringLength, allocatableBytes() / 8);
}

}  // namespace

int MarquellCryptoModule::deriveKey(const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                                    size_t saltLength, uint32_t iterations, uint8_t* out, size_t keyLength) {
  // A zero count or length is refused, as the platform's derivation does.
  return marquell::pbkdf2HmacSha256(password, passwordLength, salt, saltLength, iterations, out, keyLength)
             ? kCCSuccess
             : kCCParamError;
}

void MarquellCryptoModule::pbkdf2Sha256(std::optional<std::string> passwordBase64,
                                        std::optional<std::string> saltBase64, double iterations, double keyLength,
                                        rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject) {
  dispatch::globalQueue(dispatch::QoS::UserInitiated)->async([passwordBase64 = std::move(passwordBase64),
                                                              saltBase64 = std::move(saltBase64), iterations,
                                                              keyLength, resolve = std::move(resolve),
                                                              reject = std::move(reject)] {
    auto password = foundation::base64Decode(passwordBase64.value_or(""));
    auto salt = foundation::base64Decode(saltBase64.value_or(""));
    if (!password || !salt) {
      reject("bad_input", "password or salt is not valid base64", std::nullopt);
      return;
    }
    uint64_t length = toMachineWord(keyLength);
    if (length == 0) {
      reject("bad_input", "keyLength must be > 0", std::nullopt);
      return;
    }
    auto rounds = static_cast<uint32_t>(toMachineWord(iterations));
    // A length no buffer can hold is a failed derivation, not a crash.
    std::vector<uint8_t> key;
    int status = kCCSuccess;
    try {
      if (length > resolvableKeyBytes()) throw std::bad_alloc();
      key.assign(static_cast<size_t>(length), 0);
    } catch (const std::bad_alloc&) {
      status = kCCMemoryFailure;
    }
    if (status == kCCSuccess)
      status = deriveKey(password->data(), password->size(), salt->data(), salt->size(), rounds, key.data(), key.size());
    if (status != kCCSuccess) {
      reject("pbkdf2_failed", "CCKeyDerivationPBKDF failed: " + std::to_string(status), std::nullopt);
      return;
    }
    resolve(foundation::Value(foundation::base64Encode(key)));
  });
}
