#pragma once
// PBKDF2 with HMAC-SHA256 as the key-derivation module runs it. The HMAC key
// is absorbed once per call into inner and outer SHA-256 states; every
// iteration after the first then costs exactly two SHA-256 block
// compressions, with no re-keying and no buffering in between.
//
// Threads: pure function of its arguments, safe on any number of threads.
#include <cstddef>
#include <cstdint>

namespace marquell {

// Fills out[0, keyLength) with PBKDF2-HMAC-SHA256(password, salt, iterations).
// Answers false, leaving out untouched, when iterations or keyLength is 0 or
// the key would need more than 2^32 - 1 blocks.
bool pbkdf2HmacSha256(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                      uint32_t iterations, uint8_t* out, size_t keyLength);

}  // namespace marquell
