#include "MarquellPbkdf2.h"

// The one-block compression (SHA256_Transform) is only reachable through
// OpenSSL's low-level SHA-256 interface, deprecated in OpenSSL 3 but kept;
// the EVP interface has no way to compress one block onto a saved state, and
// copying EVP contexts costs more than the compression itself.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

namespace marquell {
namespace {

constexpr size_t kBlock = SHA256_CBLOCK;           // 64
constexpr size_t kDigest = SHA256_DIGEST_LENGTH;   // 32

void storeBigEndian(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// Compresses one 64-byte block onto a copy of `state` and writes the
// resulting eight words as the big-endian digest into `digest`.
inline void compress(const SHA256_CTX& state, const uint8_t* block, uint8_t* digest) {
  SHA256_CTX work = state;
  SHA256_Transform(&work, block);
  for (size_t i = 0; i < 8; ++i) storeBigEndian(work.h[i], digest + 4 * i);
}

// A 32-byte message following one 64-byte key block, padded to a full
// block: the message, 0x80, zeros, then the bit length (64 + 32) * 8.
void padDigestBlock(uint8_t* block) {
  std::memset(block + kDigest, 0, kBlock - kDigest);
  block[kDigest] = 0x80;
  block[kBlock - 2] = 0x03;  // 768 = 0x0300
}

}  // namespace

bool pbkdf2HmacSha256(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                      uint32_t iterations, uint8_t* out, size_t keyLength) {
  if (iterations == 0 || keyLength == 0) return false;
  const uint64_t blocks = (static_cast<uint64_t>(keyLength) + kDigest - 1) / kDigest;
  if (blocks > 0xffffffffu) return false;

  // HMAC key: the password, or its digest when longer than a block.
  uint8_t key[kBlock] = {};
  if (passwordLength > kBlock)
    SHA256(password, passwordLength, key);
  else if (passwordLength)
    std::memcpy(key, password, passwordLength);

  uint8_t pad[kBlock];
  SHA256_CTX inner, outer;
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x36;
  SHA256_Init(&inner);
  SHA256_Update(&inner, pad, kBlock);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x5c;
  SHA256_Init(&outer);
  SHA256_Update(&outer, pad, kBlock);
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(pad, sizeof pad);

  uint8_t innerBlock[kBlock], outerBlock[kBlock];
  padDigestBlock(innerBlock);
  padDigestBlock(outerBlock);
  uint8_t result[kDigest];
  for (uint64_t index = 1; index <= blocks; ++index) {
    // U1 = HMAC(password, salt || INT(index)): the salt has any length, so
    // this first step goes through the buffered interface.
    uint8_t counter[4];
    storeBigEndian(static_cast<uint32_t>(index), counter);
    SHA256_CTX first = inner;
    if (saltLength) SHA256_Update(&first, salt, saltLength);
    SHA256_Update(&first, counter, sizeof counter);
    SHA256_Final(outerBlock, &first);
    compress(outer, outerBlock, innerBlock);
    std::memcpy(result, innerBlock, kDigest);
    // U2..Uc: each U is one inner and one outer compression of the previous.
    for (uint32_t round = 1; round < iterations; ++round) {
      compress(inner, innerBlock, outerBlock);
      compress(outer, outerBlock, innerBlock);
      for (size_t i = 0; i < kDigest; ++i) result[i] ^= innerBlock[i];
    }
    const size_t offset = static_cast<size_t>(index - 1) * kDigest;
    const size_t take = keyLength - offset < kDigest ? keyLength - offset : kDigest;
    std::memcpy(out + offset, result, take);
  }
  OPENSSL_cleanse(innerBlock, sizeof innerBlock);
  OPENSSL_cleanse(outerBlock, sizeof outerBlock);
  OPENSSL_cleanse(result, sizeof result);
  SHA256_CTX* states[] = {&inner, &outer};
  for (auto* state : states) OPENSSL_cleanse(state, sizeof *state);
  return true;
}

}  // namespace marquell
