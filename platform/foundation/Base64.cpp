#include "platform/foundation/Base64.h"

#include <array>

namespace foundation {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = makeDecodeTable();

// Two output characters per 12 input bits.
struct PairTable {
  char pairs[4096][2];
  constexpr PairTable() : pairs() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = kAlphabet[i >> 6];
      pairs[i][1] = kAlphabet[i & 63];
    }
  }
};
constexpr PairTable kPairs;

template <typename Out>
void encodeInto(const uint8_t* data, size_t size, Out* out) {
  size_t i = 0, o = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t n = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    const char* hi = kPairs.pairs[n >> 12];
    const char* lo = kPairs.pairs[n & 0xFFF];
    out[o] = hi[0];
    out[o + 1] = hi[1];
    out[o + 2] = lo[0];
    out[o + 3] = lo[1];
    o += 4;
  }
  size_t rest = size - i;
  if (rest == 1) {
    uint32_t n = uint32_t(data[i]) << 16;
    out[o++] = kAlphabet[(n >> 18) & 63];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (rest == 2) {
    uint32_t n = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    out[o++] = kAlphabet[(n >> 18) & 63];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = kAlphabet[(n >> 6) & 63];
    out[o++] = '=';
  }
}
}  // namespace

std::string base64Encode(const uint8_t* data, size_t size) {
  std::string out(base64EncodedLength(size), '\0');
  encodeInto(data, size, out.data());
  return out;
}

void base64EncodeUtf16(const uint8_t* data, size_t size, char16_t* out) { encodeInto(data, size, out); }

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  if (text.empty()) return out;
  size_t pad = 0;
  if (text.back() == '=') pad = (text[text.size() - 2] == '=') ? 2 : 1;
  out.reserve(text.size() / 4 * 3);
  const size_t n = text.size();
  for (size_t i = 0; i < n; i += 4) {
    bool last = i + 4 == n;
    int8_t a = kDecode[static_cast<unsigned char>(text[i])];
    int8_t b = kDecode[static_cast<unsigned char>(text[i + 1])];
    int8_t c = (last && pad == 2) ? 0 : kDecode[static_cast<unsigned char>(text[i + 2])];
    int8_t d = (last && pad >= 1) ? 0 : kDecode[static_cast<unsigned char>(text[i + 3])];
    if ((a | b | c | d) < 0) return std::nullopt;
    uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (!(last && pad == 2)) out.push_back(static_cast<uint8_t>(v >> 8));
    if (!(last && pad >= 1)) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace foundation
