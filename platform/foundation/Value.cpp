/*
 * Implements the ordered Object, the typed accessors of Value, and JSON writing and parsing. An
 * Object is a vector of pairs searched linearly, so iteration follows insertion order and find,
 * set and erase take time in proportion to its size. The accessors never throw: a value of the
 * wrong type yields a fallback or a shared empty static. Writing recurses through appendJson,
 * while reading goes through Parser, which walks a string_view with one position, records only the
 * first error, and gathers object entries in its own keyed index before handing them to
 * Object::append.
 */
#include "platform/foundation/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace foundation {

namespace {
// Heap-allocated and never destroyed, so references returned by operator[] stay valid for the
// whole process.
const Value& undefinedValue() {
  static const Value* v = new Value();
  return *v;
}
}  // namespace

Object::Object(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Uses set, so a repeated key keeps its first position and takes its last value: {a:1, b:2, a:3}
  // becomes {a:3, b:2}.
  for (const auto& e : entries) set(e.first, e.second);
}

void Object::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// Skips the duplicate check; with a repeated key, find would return only the first entry.
void Object::append(std::string key, Value value) { entries_.emplace_back(std::move(key), std::move(value)); }

const Value* Object::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  for (auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

// Removes only the first match and reports whether there was one.
bool Object::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

const Value& Object::operator[](std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : undefinedValue();
}

// Order counts: {a, b} and {b, a} compare unequal.
bool Object::operator==(const Object& other) const { return entries_ == other.entries_; }

bool Value::asBool(bool fallback) const { return isBool() ? std::get<bool>(v_) : fallback; }

double Value::asNumber(double fallback) const { return isNumber() ? std::get<double>(v_) : fallback; }

// NaN gives the fallback, and values at or beyond ±2^63 clamp to the int64 limits before the cast;
// anything else is truncated toward zero, so -2.7 gives -2.
int64_t Value::asInt(int64_t fallback) const {
  if (!isNumber()) return fallback;
  double d = std::get<double>(v_);
  if (std::isnan(d)) return fallback;
  if (d >= 9.2233720368547758e18) return INT64_MAX;
  if (d <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

const std::string& Value::asString() const {
  static const std::string* empty = new std::string;
  return isString() ? std::get<std::string>(v_) : *empty;
}

const Value::Array& Value::asArray() const {
  static const Array* empty = new Array;
  return isArray() ? std::get<Array>(v_) : *empty;
}

const Object& Value::asObject() const {
  static const Object* empty = new Object;
  return isObject() ? std::get<Object>(v_) : *empty;
}

// Replaces any non-array content, which is discarded.
Value::Array& Value::mutableArray() {
  if (!isArray()) v_ = Array{};
  return std::get<Array>(v_);
}

Object& Value::mutableObject() {
  if (!isObject()) v_ = Object{};
  return std::get<Object>(v_);
}

const Value& Value::operator[](std::string_view key) const { return asObject()[key]; }

const Value& Value::operator[](size_t index) const {
  const Array& a = asArray();
  return index < a.size() ? a[index] : undefinedValue();
}

// Compares the variants, so values of different types differ (1 is not "1"), and NaN is unequal
// even to itself.
bool Value::operator==(const Value& other) const { return v_ == other.v_; }

const char* Value::typeName(Type type) {
  switch (type) {
    case Type::Undefined: return "undefined";
    case Type::Null: return "null";
    case Type::Bool: return "boolean";
    case Type::Number: return "number";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  // Reached only for a Type value outside the enumerators.
  return "?";
}

// ---- JSON ----

namespace {

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t runStart = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, runStart, i - runStart);
    runStart = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
  }
  out.append(s, runStart, s.size() - runStart);
  out += '"';
}

void appendNumber(std::string& out, double d) {
  // NaN and the infinities have no JSON form and are written as null.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[32];
  std::to_chars_result r;
  // Whole values below 1e15 fit a long long exactly and print as integers, so 3.0 gives "3", while
  // 1e20 takes the double path.
  if (d == std::floor(d) && std::fabs(d) < 1e15) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
  } else {
    // The shortest text that reads back as the same double.
    r = std::to_chars(buf, buf + sizeof buf, d);
  }
  out.append(buf, r.ptr);
}

void appendJson(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::Undefined:
    // Undefined is written as null here, which is how it appears inside containers.
    case Value::Type::Null: out += "null"; break;
    case Value::Type::Bool: out += v.asBool() ? "true" : "false"; break;
    case Value::Type::Number: appendNumber(out, v.asNumber()); break;
    case Value::Type::String: appendJsonString(out, v.asString()); break;
    case Value::Type::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.asArray()) {
        if (!first) out += ',';
        first = false;
        appendJson(out, item);
      }
      out += ']';
      break;
    }
    case Value::Type::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.asObject()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        appendJson(out, item);
      }
      out += '}';
      break;
    }
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Trailing text is checked only after a successful value; "[1] x" fails with "trailing
  // characters at offset 4".
  std::optional<Value> parseDocument(std::string* error) {
    std::optional<Value> v = parseValue(0);
    skipSpace();
    if (v && pos_ != s_.size()) fail("trailing characters");
    if (!error_.empty()) {
      if (error) *error = error_ + " at offset " + std::to_string(pos_);
      return std::nullopt;
    }
    return v;
  }

 private:
  // Keeps the first error, so enclosing parsers returning nullopt do not replace the real cause.
  void fail(const char* what) {
    if (error_.empty()) error_ = what;
  }
  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool consume(std::string_view word) {
    if (s_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  std::optional<Value> parseValue(int depth) {
    // Each nested array or object adds one to depth, which bounds the recursion on input such as
    // thousands of "[".
    if (depth > 512) {
      fail("nesting too deep");
      return std::nullopt;
    }
    skipSpace();
    if (pos_ >= s_.size()) {
      fail("unexpected end");
      return std::nullopt;
    }
    char c = s_[pos_];
    if (c == '{') return parseObject(depth);
    if (c == '[') return parseArray(depth);
    if (c == '"') {
      auto str = parseString();
      if (!str) return std::nullopt;
      return Value(std::move(*str));
    }
    if (consume("true")) return Value(true);
    if (consume("false")) return Value(false);
    if (consume("null")) return Value(nullptr);
    if (c == '-' || (c >= '0' && c <= '9')) return parseNumber();
    fail("unexpected character");
    return std::nullopt;
  }

  // Scans a sign, digits, an optional fraction and an optional exponent only to find the number's
  // extent; "-", "1." and "1e" fail as bad numbers.
  std::optional<Value> parseNumber() {
    size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    auto digits = [&] {
      size_t n = 0;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_, ++n;
      return n;
    };
    if (digits() == 0) {
      fail("bad number");
      return std::nullopt;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) {
        fail("bad number");
        return std::nullopt;
      }
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) {
        fail("bad number");
        return std::nullopt;
      }
    }
    // Copied because strtod needs text ending in a terminator, and the view does not end there.
    std::string num(s_.substr(start, pos_ - start));
    return Value(std::strtod(num.c_str(), nullptr));
  }

  // Encodes the code point in one to four bytes; U+00E9 gives C3 A9.
  static void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Advances pos_ even when it fails; callers either fail or restore the saved position.
  bool parseHex4(uint32_t* out) {
    if (pos_ + 4 > s_.size()) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char h = s_[pos_++];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= h - '0';
      else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
      else return false;
    }
    *out = v;
    return true;
  }

  std::optional<std::string> parseString() {
    ++pos_;  // opening quote
    std::string out;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return out;
      // Raw control bytes must be escaped inside a JSON string.
      if (static_cast<unsigned char>(c) < 0x20) {
        fail("control character in string");
        return std::nullopt;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the very last byte ends up as an unterminated string.
      if (pos_ >= s_.size()) break;
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!parseHex4(&cp)) {
            fail("bad escape");
            return std::nullopt;
          }
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            size_t save = pos_;
            pos_ += 2;
            uint32_t lo;
            if (parseHex4(&lo) && lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              pos_ = save;
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          appendUtf8(out, cp);
          break;
        }
        default: fail("bad escape"); return std::nullopt;
      }
    }
    fail("unterminated string");
    return std::nullopt;
  }

  // The empty case is handled before the loop because the loop requires a value; "[1,]" fails in
  // parseValue.
  std::optional<Value> parseArray(int depth) {
    ++pos_;
    Value::Array items;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Value(std::move(items));
    }
    for (;;) {
      auto v = parseValue(depth + 1);
      if (!v) return std::nullopt;
      items.push_back(std::move(*v));
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return Value(std::move(items));
      }
      fail("expected , or ]");
      return std::nullopt;
    }
  }

  std::optional<Value> parseObject(int depth) {
    ++pos_;
    // Object::set scans the earlier keys, which makes a large object
    // quadratic; entries are gathered here instead, with a hash index once
    // there are more than a short scan's worth. A repeated key keeps its
    // first position and takes the last value, as set() would.
    std::vector<Object::Entry> entries;
    std::unordered_map<std::string, size_t> index;
    constexpr size_t kScanLimit = 8;
    auto add = [&](std::string key, Value value) {
      // Up to eight entries are scanned linearly; the ninth distinct key builds the hash index
      // over all of them, and later keys use only the index.
      if (entries.size() <= kScanLimit) {
        for (auto& entry : entries) {
          if (entry.first == key) {
            entry.second = std::move(value);
            return;
          }
        }
        entries.emplace_back(std::move(key), std::move(value));
        if (entries.size() > kScanLimit) {
          for (size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].first, i);
        }
        return;
      }
      // Records the position the new entry is about to take; a key already present gets its value
      // replaced in place, so {"a":1,"a":2} yields a single a:2.
      auto [it, inserted] = index.try_emplace(key, entries.size());
      if (!inserted) {
        entries[it->second].second = std::move(value);
        return;
      }
      entries.emplace_back(std::move(key), std::move(value));
    };
    auto finished = [&] {
      Object obj;
      // append is enough because the keys were made unique above.
      for (auto& entry : entries) obj.append(std::move(entry.first), std::move(entry.second));
      return Value(std::move(obj));
    };
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return finished();
    }
    for (;;) {
      skipSpace();
      // JSON object keys must be strings.
      if (pos_ >= s_.size() || s_[pos_] != '"') {
        fail("expected key");
        return std::nullopt;
      }
      auto key = parseString();
      if (!key) return std::nullopt;
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') {
        fail("expected :");
        return std::nullopt;
      }
      ++pos_;
      auto v = parseValue(depth + 1);
      if (!v) return std::nullopt;
      add(std::move(*key), std::move(*v));
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return finished();
      }
      fail("expected , or }");
      return std::nullopt;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

void Value::appendJsonTo(std::string& out) const { appendJson(out, *this); }

void Value::appendJsonString(std::string& out, std::string_view text) { foundation::appendJsonString(out, text); }

std::string Value::toJson() const {
  // Only a top-level undefined is written as "undefined"; nested ones become null through
  // appendJson.
  if (isUndefined()) return "undefined";
  std::string out;
  appendJson(out, *this);
  return out;
}

std::optional<Value> Value::fromJson(std::string_view text, std::string* error) {
  return Parser(text).parseDocument(error);
}

}  // namespace foundation
