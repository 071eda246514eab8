#pragma once
// A value that crosses between JavaScript and native code: undefined, null,
// bool, number, UTF-8 string, array, or an object that keeps its keys in
// insertion order (event bodies list their keys in order).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace foundation {

class Value;

// An object's entries in insertion order. Setting an existing key replaces
// its value in place.
class Object {
 public:
  using Entry = std::pair<std::string, Value>;
  Object() = default;
  Object(std::initializer_list<Entry> entries);

  void set(std::string key, Value value);
  // Adds an entry whose key the caller knows is not present yet.
  void append(std::string key, Value value);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);
  // The value under `key`, or undefined.
  const Value& operator[](std::string_view key) const;
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool operator==(const Object& other) const;

 private:
  std::vector<Entry> entries_;
};

class Value {
 public:
  enum class Type { Undefined, Null, Bool, Number, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = foundation::Object;
  struct NullTag {};

  Value() = default;  // undefined
  Value(std::nullptr_t) : v_(NullTag{}) {}
  Value(bool b) : v_(b) {}
  Value(int n) : v_(static_cast<double>(n)) {}
  Value(unsigned n) : v_(static_cast<double>(n)) {}
  Value(long n) : v_(static_cast<double>(n)) {}
  Value(long long n) : v_(static_cast<double>(n)) {}
  Value(unsigned long n) : v_(static_cast<double>(n)) {}
  Value(unsigned long long n) : v_(static_cast<double>(n)) {}
  Value(double n) : v_(n) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  static Value undefined() { return Value(); }
  static Value null() { return Value(nullptr); }
  static Value array(std::initializer_list<Value> items = {}) { return Value(Array(items)); }
  static Value object(std::initializer_list<Object::Entry> entries = {}) { return Value(Object(entries)); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isUndefined() const { return type() == Type::Undefined; }
  bool isNull() const { return type() == Type::Null; }
  bool isNullish() const { return isUndefined() || isNull(); }
  bool isBool() const { return type() == Type::Bool; }
  bool isNumber() const { return type() == Type::Number; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }

  // Typed reads; a value of another type reads as the fallback.
  bool asBool(bool fallback = false) const;
  double asNumber(double fallback = 0) const;
  int64_t asInt(int64_t fallback = 0) const;
  const std::string& asString() const;  // empty string for non-strings
  const Array& asArray() const;         // empty array for non-arrays
  const Object& asObject() const;       // empty object for non-objects
  Array& mutableArray();                // makes the value an array when it is not one
  Object& mutableObject();              // makes the value an object when it is not one

  // Object member access: the value under `key`, or undefined.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](size_t index) const;

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

  // JSON text. Undefined is written as null inside containers and as
  // "undefined" at top level (a debugging aid, not JSON).
  std::string toJson() const;
  // Appends the JSON text to `out` (undefined as null), without a temporary.
  void appendJsonTo(std::string& out) const;
  static void appendJsonString(std::string& out, std::string_view text);
  // Parses JSON text; nullopt with `error` filled when it is not valid JSON.
  static std::optional<Value> fromJson(std::string_view text, std::string* error = nullptr);

  static const char* typeName(Type type);

 private:
  std::variant<std::monostate, NullTag, bool, double, std::string, Array, Object> v_;
  friend bool operator==(NullTag, NullTag) { return true; }
};

using Array = Value::Array;

}  // namespace foundation
