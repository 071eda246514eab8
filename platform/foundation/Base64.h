#pragma once
// Base64 with the standard alphabet and padding. Decoding is strict: any
// character outside the alphabet (white space and line breaks included), or
// wrong padding, makes the whole string invalid. The empty string decodes to
// zero bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

using Bytes = std::vector<uint8_t>;

std::string base64Encode(const uint8_t* data, size_t size);
inline std::string base64Encode(const Bytes& data) { return base64Encode(data.data(), data.size()); }
inline std::string base64Encode(std::string_view data) {
  return base64Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}
// Writes the encoding (base64EncodedLength(size) characters) into `out`.
void base64EncodeInto(const uint8_t* data, size_t size, char* out);
// Writes the encoding as UTF-16 code units into `out` (which must hold
// base64EncodedLength(size) units); for strings handed straight to JavaScript.
void base64EncodeUtf16(const uint8_t* data, size_t size, char16_t* out);
constexpr size_t base64EncodedLength(size_t size) { return (size + 2) / 3 * 4; }

std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace foundation
