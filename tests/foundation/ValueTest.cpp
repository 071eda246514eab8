#include <gtest/gtest.h>

#include "platform/foundation/Value.h"

using foundation::Object;
using foundation::Value;

TEST(Value, ObjectsKeepInsertionOrderAndReplaceInPlace) {
  Value v = Value::object({{"id", "c1"}, {"data", "AAEC"}});
  v.mutableObject().set("extra", 1);
  v.mutableObject().set("id", "c2");
  EXPECT_EQ(v.toJson(), R"({"id":"c2","data":"AAEC","extra":1})");
  EXPECT_TRUE(v["missing"].isUndefined());
  EXPECT_EQ(v["extra"].asInt(), 1);
}

TEST(Value, TypedReadsFallBackForOtherTypes) {
  EXPECT_EQ(Value("x").asNumber(7), 7);
  EXPECT_EQ(Value(3.9).asInt(), 3);
  EXPECT_EQ(Value(-3.9).asInt(), -3);
  EXPECT_EQ(Value(1e300).asInt(), INT64_MAX);
  EXPECT_EQ(Value(true).asString(), "");
  EXPECT_TRUE(Value().isUndefined());
  EXPECT_TRUE(Value::null().isNull());
  EXPECT_NE(Value(), Value::null());
}

TEST(Value, JsonRoundTrip) {
  const char* cases[] = {
      R"(null)", R"(true)", R"(-12.5)", R"(1e+21)", R"(0.1)", R"("a\"b\\c\n\u0001")",
      R"([1,"two",[],{}])", R"({"z":1,"a":{"nested":[true,false,null]}})", R"("é€😀")",
  };
  for (const char* text : cases) {
    auto v = Value::fromJson(text);
    ASSERT_TRUE(v) << text;
    auto again = Value::fromJson(v->toJson());
    ASSERT_TRUE(again) << v->toJson();
    EXPECT_EQ(*v, *again) << text;
  }
  EXPECT_EQ(Value::fromJson(R"("\ud83d\ude00")")->asString(), "😀");
}

TEST(Value, InvalidJsonIsRejectedWithAnError) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "tru", "\"unterminated", "01x", "[1] 2", "{'a':1}"}) {
    std::string error;
    EXPECT_FALSE(Value::fromJson(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}
