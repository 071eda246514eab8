#include "MarquellCryptoModule.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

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
  // OpenSSL's PBKDF2 (the one behind PKCS5_PBKDF2_HMAC) called through its KDF
  // interface, because PKCS5_PBKDF2_HMAC takes the iteration count and key
  // length as int and would refuse counts above 2^31 - 1 that are valid here.
  // PKCS#5 mode leaves out the SP 800-132 minimums, as PKCS5_PBKDF2_HMAC does.
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_PBKDF2, nullptr);
  if (!kdf) return kCCMemoryFailure;
  if (iterations == 0 || keyLength == 0) return kCCParamError;
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  if (!context) return kCCMemoryFailure;
  static const uint8_t empty = 0;
  uint64_t rounds = iterations;
  int pkcs5 = 1;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<uint8_t*>(passwordLength ? password : &empty),
                                        passwordLength),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(saltLength ? salt : &empty),
                                        saltLength),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &rounds),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
      OSSL_PARAM_construct_end()};
  int ok = EVP_KDF_derive(context, out, keyLength, params);
  EVP_KDF_CTX_free(context);
  return ok == 1 ? kCCSuccess : kCCParamError;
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
