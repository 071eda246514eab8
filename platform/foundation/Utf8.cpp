/*
 * Checks bytes against the UTF-8 rules. ASCII is skipped eight bytes at a time, and each lead byte
 * gives a sequence length and a range for the second byte, with 0x80 to 0xBF for any later bytes.
 */
#include "platform/foundation/Utf8.h"

#include <cstdint>
#include <cstring>

namespace foundation {

bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      // Any byte with its top bit set stops the fast path, and the byte-by-byte code takes over
      // from that word.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The second byte's range rules out overlong forms, surrogates and
    // values past U+10FFFF.
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    // C0, C1 and F5 to FF fall through to the final else and are rejected.
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c == 0xE0) length = 3, low = 0xA0;
    else if (c == 0xED) length = 3, high = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) length = 3;
    else if (c == 0xF0) length = 4, low = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) length = 4;
    else if (c == 0xF4) length = 4, high = 0x8F;
    else return false;
    // A sequence cut short at the end of the text is invalid.
    if (i + length > n) return false;
    // For example, E0 A0 80 passes, while E0 9F BF fails here as an overlong form.
    if (s[i + 1] < low || s[i + 1] > high) return false;
    for (size_t k = 2; k < length; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    i += length;
  }
  return true;
}

}  // namespace foundation
