/*
 * Encodes bytes to standard padded Base64 and decodes it strictly. Encoding writes each 3-byte
 * group as two lookups in a table of character pairs indexed by 12 bits, through a template that
 * fills char or char16_t output alike. On x86-64 with AVX2 a vector path first encodes a prefix of
 * whole 24-byte steps and the table path finishes the rest. Decoding maps each character through a
 * table in which anything outside the alphabet is -1.
 */
#include "platform/foundation/Base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace foundation {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  // Every byte outside the 64-character alphabet, '=' included, stays -1, which decoding treats as
  // invalid.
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
    // Example: bytes 'M','a','n' give n = 0x4D616E; n >> 12 = 0x4D6 yields "TW" and n & 0xFFF =
    // 0x16E yields "Fu".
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
  // One leftover byte fills the first character and the top two bits of the second, then two '=';
  // for example 'M' becomes "TQ==". Two leftover bytes give three characters and one '='.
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

#if defined(__x86_64__)
// 24 input bytes become 32 characters per step, with byte shuffles and a
// range lookup instead of table reads. Each step loads 32 bytes starting 4
// before the 24 it encodes, so no load passes the end of the input.
__attribute__((target("avx2"))) __m256i encodeBlockAvx2(__m256i in) {
  const __m256i shuffle = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1, 14, 15, 13, 14, 11, 12,
                                          10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
  in = _mm256_shuffle_epi8(in, shuffle);
  const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
  const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
  const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
  const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
  const __m256i indices = _mm256_or_si256(t1, t3);
  __m256i reduced = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
  const __m256i less = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
  reduced = _mm256_or_si256(reduced, _mm256_and_si256(less, _mm256_set1_epi8(13)));
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '+' - 62, '/' - 63, 'A', 0, 0, 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  // indices holds one 6-bit value per output byte; reduced selects, per byte, an entry of offsets
  // which, added to that value, gives its alphabet character.
  return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, reduced), indices);
}

// Encodes a whole-step prefix; answers how many input bytes it consumed.
__attribute__((target("avx2"))) size_t encodePrefixAvx2(const uint8_t* data, size_t size, char* out) {
  // The first step needs 28 bytes: they are copied 4 bytes into a zeroed buffer, so its
  // 4-bytes-early load stays inside that buffer instead of reading before data.
  if (size < 28) return 0;
  uint8_t first[32] = {};
  std::memcpy(first + 4, data, 28);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      encodeBlockAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first))));
  size_t i = 24, o = 32;
  // Example: size 100 encodes steps at 0, 24, 48 and 72 (the last load ends exactly at byte 100)
  // and returns 96; the table path then encodes the remaining 4 bytes.
  for (; i + 28 <= size; i += 24, o += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o),
                        encodeBlockAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i - 4))));
  return i;
}
#endif

}  // namespace

void base64EncodeInto(const uint8_t* data, size_t size, char* out) {
  size_t done = 0;
#if defined(__x86_64__)
  // Checked once, on the first call.
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  if (hasAvx2) done = encodePrefixAvx2(data, size, out);
#endif
  // The rest (or all, without AVX2) by the table; a whole number of steps
  // was consumed, so output position follows from input position.
  encodeInto(data + done, size - done, out + done / 3 * 4);
}

std::string base64Encode(const uint8_t* data, size_t size) {
  // Sized in advance to the exact encoded length and filled in place.
  std::string out(base64EncodedLength(size), '\0');
  base64EncodeInto(data, size, out.data());
  return out;
}

// Uses only the table path.
void base64EncodeUtf16(const uint8_t* data, size_t size, char16_t* out) { encodeInto(data, size, out); }

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  if (text.empty()) return out;
  size_t pad = 0;
  // Padding is read only from the last two characters; the loop skips their lookups in the final
  // group and emits one or two fewer bytes.
  if (text.back() == '=') pad = (text[text.size() - 2] == '=') ? 2 : 1;
  out.reserve(text.size() / 4 * 3);
  const size_t n = text.size();
  for (size_t i = 0; i < n; i += 4) {
    bool last = i + 4 == n;
    int8_t a = kDecode[static_cast<unsigned char>(text[i])];
    int8_t b = kDecode[static_cast<unsigned char>(text[i + 1])];
    int8_t c = (last && pad == 2) ? 0 : kDecode[static_cast<unsigned char>(text[i + 2])];
    int8_t d = (last && pad >= 1) ? 0 : kDecode[static_cast<unsigned char>(text[i + 3])];
    // Valid values are 0 to 63, so the OR is negative only if some lookup gave -1, such as a '='
    // outside the final padding.
    if ((a | b | c | d) < 0) return std::nullopt;
    uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (!(last && pad == 2)) out.push_back(static_cast<uint8_t>(v >> 8));
    // Example: "TQ==" has pad 2, a = 19 and b = 16, so v = 0x4D0000 and only the byte 0x4D is
    // kept.
    if (!(last && pad >= 1)) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace foundation
