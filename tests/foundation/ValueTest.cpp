/*
 * Tests the JSON-like Value type. Objects keep keys in insertion order and replace an existing
 * key's value in place, and typed reads return fallbacks for the wrong type. JSON text survives a
 * parse and serialise round trip, and malformed text fails with an error message. Repeated keys
 * keep their first position with the last value, and an object with a hundred thousand keys parses
 * and indexes.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Value.h"

using foundation::Object;
using foundation::Value;

TEST(Value, ObjectsKeepInsertionOrderAndReplaceInPlace) {
  Value v = Value::object({{"id", "c1"}, {"data", "AAEC"}});
  v.mutableObject().set("extra", 1);
  // Setting an existing key keeps its first position, so id stays first in the output.
  v.mutableObject().set("id", "c2");
  EXPECT_EQ(v.toJson(), R"({"id":"c2","data":"AAEC","extra":1})");
  EXPECT_TRUE(v["missing"].isUndefined());
  EXPECT_EQ(v["extra"].asInt(), 1);
}

TEST(Value, TypedReadsFallBackForOtherTypes) {
  EXPECT_EQ(Value("x").asNumber(7), 7);
  // Conversion to an integer truncates toward zero, and 1e300 saturates at INT64_MAX.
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
  // The escaped surrogate pair decodes to one four-byte UTF-8 character.
  EXPECT_EQ(Value::fromJson(R"("\ud83d\ude00")")->asString(), "😀");
}

TEST(Value, InvalidJsonIsRejectedWithAnError) {
  // Each text breaks a different rule: empty input, an unclosed object, a trailing comma, a
  // missing colon, a bad literal, an unclosed string, stray characters after a number or after a
  // value, and single quotes.
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "tru", "\"unterminated", "01x", "[1] 2", "{'a':1}"}) {
    std::string error;
    EXPECT_FALSE(Value::fromJson(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(Value, ARepeatedObjectKeyKeepsItsFirstPlaceAndTakesTheLastValue) {
  // Small objects and objects past the parser's hash index threshold.
  struct Case {
    const char* name;
    std::string json;
    std::string expected;
  } cases[] = {
      {"small", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {"repeated while the index is built",
       R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k0":"x"})",
       R"({"k0":"x","k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8})"},
      {"large",
       R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k1":"x","k9":"y","k10":10})",
       R"({"k0":0,"k1":"x","k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":"y","k10":10})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = Value::fromJson(c.json);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->toJson(), c.expected);
  }
}

TEST(Value, AnObjectWithAHundredThousandKeysParses) {
  std::string json = "{";
  for (int i = 0; i < 100000; ++i) json += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":" + std::to_string(i);
  json += "}";
  auto v = Value::fromJson(json);
  ASSERT_TRUE(v);
  const Object& object = v->asObject();
  ASSERT_EQ(object.size(), 100000u);
  EXPECT_EQ(object.entries()[0].first, "key0");
  EXPECT_EQ(object.entries()[99999].first, "key99999");
  EXPECT_EQ(object["key54321"].asInt(), 54321);
}
