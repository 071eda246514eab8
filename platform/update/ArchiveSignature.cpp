/*
 * Decodes an Ed25519 public key and checks a detached Ed25519 signature over a whole file with
 * OpenSSL. The signature, key and file are each checked before any cryptography runs. The file is
 * opened without following a final link, must be a regular file no larger than `maxBytes`, and is
 * mapped read-only. Its bytes then go to OpenSSL's one-shot verification in a single call.
 */
#include "platform/update/ArchiveSignature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace update {

std::optional<foundation::Bytes> decodeEd25519PublicKey(std::string_view base64) {
  auto key = foundation::base64Decode(base64);
  // base64Decode yields nothing on bad text; a decoded key of any length other than 32 bytes is
  // also refused.
  if (!key || key->size() != kEd25519PublicKeyBytes) return std::nullopt;
  return key;
}

bool verifyArchiveSignature(const std::string& path, const foundation::Bytes& publicKey,
                            std::string_view signatureBase64, uint64_t maxBytes, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  // An empty signature text is reported apart from a malformed one, so the error says which it
  // was.
  if (signatureBase64.empty()) return fail("the update carries no signature");
  auto signature = foundation::base64Decode(signatureBase64);
  if (!signature || signature->size() != kEd25519SignatureBytes) return fail("the update's signature is malformed");
  if (publicKey.size() != kEd25519PublicKeyBytes) return fail("the update-signing key is malformed");

  // O_NOFOLLOW makes a final symbolic link fail the open, so only the entry at `path` itself is
  // ever verified.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail("the downloaded update cannot be read");
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("the downloaded update cannot be read");
  }
  // The size is checked before mapping, so an oversized file is never mapped.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return fail("the downloaded update is larger than allowed");
  }
  size_t size = static_cast<size_t>(st.st_size);
  void* mapped = nullptr;
  // A zero-length mmap fails, so an empty file is not mapped and `data` points at a static byte
  // instead, with `size` 0.
  if (size > 0) {
    mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      ::close(fd);
      return fail("the downloaded update cannot be read");
    }
  }
  ::close(fd);
  static const unsigned char empty = 0;
  const unsigned char* data = size > 0 ? static_cast<const unsigned char*>(mapped) : &empty;

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, hence the null digest and the one-shot EVP_DigestVerify over
  // all bytes together; a null key or context short-circuits to invalid.
  bool valid = key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
               EVP_DigestVerify(context.get(), signature->data(), signature->size(), data, size) == 1;
  // The mapping is released on both the valid and the invalid path before the answer is returned.
  if (size > 0) ::munmap(mapped, size);
  if (!valid) return fail("the update's signature does not match");
  return true;
}

}  // namespace update
