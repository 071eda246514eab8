/*
 * Checks the Base64 codec both ways. Decoding accepts only strict, padded text in the standard
 * alphabet and rejects white space, bad padding and URL-safe characters. Encoding pads its output
 * and round-trips through decoding. A pseudo-random sweep over lengths 0 to 399 also compares the
 * byte encoder with the UTF-16 encoder, widening each UTF-16 unit to a char, so both must produce
 * identical text.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Base64.h"

using foundation::base64Decode;
using foundation::base64Encode;

TEST(Base64, DecodesValidInputAndRejectsEverythingElse) {
  struct Case {
    const char* text;
    bool valid;
    const char* decoded;
  } cases[] = {
      {"", true, ""},
      {"YQ==", true, "a"},
      {"YWI=", true, "ab"},
      {"YWJj", true, "abc"},
      {"aGVsbG8gd29ybGQ=", true, "hello world"},
      {"YWJj\n", false, nullptr},         // line break
      {"YW Jj", false, nullptr},          // white space
      {"YWJ", false, nullptr},            // missing padding
      {"YQ=", false, nullptr},            // short padding
      {"Y===", false, nullptr},           // too much padding
      {"YQ==YQ==", false, nullptr},       // padding in the middle
      {"YW=j", false, nullptr},           // padding before data
      {"YW_j", false, nullptr},           // URL-safe alphabet is not this one
      {"YW-j", false, nullptr},
  };
  for (const auto& c : cases) {
    auto out = base64Decode(c.text);
    EXPECT_EQ(out.has_value(), c.valid) << '"' << c.text << '"';
    // Only valid rows are compared, so the nullptr expected text of a rejected row is never read.
    if (out && c.valid) {
      EXPECT_EQ(std::string(out->begin(), out->end()), c.decoded) << c.text;
    }
  }
}

TEST(Base64, EncodesWithPaddingAndRoundTripsAllByteValues) {
  EXPECT_EQ(base64Encode(std::string_view("")), "");
  EXPECT_EQ(base64Encode(std::string_view("a")), "YQ==");
  EXPECT_EQ(base64Encode(std::string_view("ab")), "YWI=");
  foundation::Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  // Lengths 0, 37, 74 and so on up to 222 have remainders 0, 1 and 2 when divided by 3, so every
  // padding form is decoded back.
  for (size_t n = 0; n <= all.size(); n += 37) {
    foundation::Bytes part(all.begin(), all.begin() + n);
    auto back = base64Decode(base64Encode(part));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, part);
  }
  // Every length up to a few vector steps, against the UTF-16 encoder (which
  // never takes the vector path) and through decoding.
  uint32_t seed = 12345;
  for (size_t n = 0; n < 400; ++n) {
    foundation::Bytes data(n);
    for (auto& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    std::string narrow = base64Encode(data);
    // The buffer is sized by base64EncodedLength so the UTF-16 encoder can write into it in place;
    // for n = 3 that is 4 units, as the last check shows.
    std::u16string wide(foundation::base64EncodedLength(n), u'\0');
    foundation::base64EncodeUtf16(data.data(), n, wide.data());
    ASSERT_EQ(narrow, std::string(wide.begin(), wide.end())) << n;
    ASSERT_EQ(base64Decode(narrow), data) << n;
  }
  std::u16string wide(foundation::base64EncodedLength(3), u'\0');
  foundation::base64EncodeUtf16(reinterpret_cast<const uint8_t*>("abc"), 3, wide.data());
  EXPECT_EQ(wide, u"YWJj");
}
