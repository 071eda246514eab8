#pragma once
// The Ed25519 signature over a whole update archive, checked before anything
// of the archive is read further. Any thread.
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "platform/foundation/Base64.h"

namespace update {

inline constexpr size_t kEd25519PublicKeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;

// The raw public key from its base64 text; nothing unless it is exactly 32 bytes.
std::optional<foundation::Bytes> decodeEd25519PublicKey(std::string_view base64);

// Verifies `signatureBase64` (the base64 of a 64-byte Ed25519 signature) over
// the whole file at `path` with `publicKey`, in one pass over the mapped
// file. A file larger than `maxBytes`, a missing or malformed signature and a
// signature that does not match all answer false with `error`.
bool verifyArchiveSignature(const std::string& path, const foundation::Bytes& publicKey,
                            std::string_view signatureBase64, uint64_t maxBytes, std::string* error);

}  // namespace update
