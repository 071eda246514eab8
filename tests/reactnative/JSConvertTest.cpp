#include <JavaScriptCore/JavaScript.h>
#include <gtest/gtest.h>

#include "reactnative/JSConvert.h"

namespace {

class JSConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx = JSGlobalContextCreate(nullptr); }
  void TearDown() override { JSGlobalContextRelease(ctx); }
  JSGlobalContextRef ctx = nullptr;
};

}  // namespace

TEST_F(JSConvertTest, StringsRoundTripWhereverANonAsciiCharacterFalls) {
  // Long ASCII runs take the vector path; a multi-byte character at every
  // offset around a 16-byte block sends the rest down the decoding path.
  for (const std::string insert : {"é", "€", "😀"}) {
    for (size_t at = 0; at < 40; ++at) {
      std::string text(40, 'a');
      text.insert(at, insert);
      JSStringRef s = rn::makeJSString(text);
      EXPECT_EQ(rn::jsStringToUtf8(s), text) << at;
      JSStringRelease(s);
    }
  }
}

TEST_F(JSConvertTest, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // cut short
  };
  for (const auto& c : cases) {
    JSStringRef s = rn::makeJSString(c.in);
    EXPECT_EQ(rn::jsStringToUtf8(s), c.out);
    JSStringRelease(s);
  }
}

TEST_F(JSConvertTest, ValuesKeepTypesAndKeyOrder) {
  auto v = foundation::Value::object({{"z", 1}, {"a", foundation::Value::array({true, nullptr, "x"})},
                                      {"n", foundation::Value::null()}, {"u", foundation::Value()}});
  foundation::Value back = rn::jsToValue(ctx, rn::valueToJS(ctx, v));
  EXPECT_EQ(back.toJson(), R"({"z":1,"a":[true,null,"x"],"n":null,"u":null})");
  EXPECT_TRUE(back["u"].isUndefined());
}
