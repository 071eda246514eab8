/*
 * Converts text between UTF-8 and JavaScriptCore's UTF-16 strings, and values between
 * foundation::Value and JavaScript. Going to JavaScript, `makeJSString` tries a fast ASCII
 * widening into a reused buffer and falls back to a full decode, and `valueToJS` builds arrays and
 * objects recursively, returning nullptr if any string cannot be made. Coming from JavaScript, a
 * `Walker` converts one value depth-first. It keeps the path of open objects to catch cycles and
 * counts values against a cap. It records the first failure in the caller's `JSConversion` and
 * stops converting after it.
 */
#include "reactnative/JSConvert.h"

#include <new>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rn {

// Malformed input never stops the decode: each bad lead byte yields one U+FFFD and decoding
// resumes at the next byte. The reserve fits, since every byte gives at most one unit (four bytes
// give two).
std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    uint32_t cp;
    size_t len;
    // The lead byte fixes the sequence length and keeps its payload bits; a stray continuation
    // byte or a lead of 0xF8 and up falls to the invalid branch.
    if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else { out.push_back(0xFFFD); ++i; continue; }
    // A sequence cut off by the end of input is replaced one byte at a time.
    if (i + len > n) { out.push_back(0xFFFD); ++i; continue; }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    static const uint32_t minForLen[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum for two bytes), values
    // past U+10FFFF and encoded surrogates; only the lead byte is consumed, so its followers are
    // read again.
    if (!ok || cp < minForLen[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Split into a surrogate pair, e.g. U+1F600: 0xF600 gives 0xD800+0x3D = 0xD83D and
    // 0xDC00+0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string utf16ToUtf8(const char16_t* d, size_t n, bool* lossy) {
  // Written through a pointer into a buffer sized for the worst case (three
  // bytes per unit), then trimmed: strings from JavaScript are often large
  // (outgoing payloads) and mostly ASCII.
  std::string out;
  // Three bytes per unit is the bound: a unit below 0x10000 never needs more, and a pair takes two
  // units for four bytes.
  out.resize(n * 3);
  char* o = out.data();
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = d[i];
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
      continue;
    }
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && d[i + 1] >= 0xDC00 && d[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (d[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
      if (lossy) *lossy = true;
    }
    if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | (cp >> 6));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (cp >> 12));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // A surrogate pair: two units in, four bytes out, within the bound.
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

// `out` must hold `text.size()` units; on a byte of 0x80 or more it returns false with `out`
// partly written.
bool widenAscii(std::string_view text, JSChar* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Sixteen bytes at a time: movemask gathers their top bits, so any nonzero mask means a
  // non-ASCII byte, and unpacking against zero widens them into two stores of eight units.
  for (; i + 16 <= n; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(bytes) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  // Finishes the tail, or the whole text where SSE2 is absent.
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return false;
    out[i] = p[i];
  }
  return true;
}

// The pointer stays good until the next call on this thread (kept buffer) or until `once` changes;
// the buffer only grows, so old contents may remain past `units`.
JSChar* widenBuffer(size_t units, std::vector<JSChar>& once) {
  // Up to 1 MiB the buffer is kept per thread, so large payloads cost no
  // fresh allocation; past it `once` serves, so one huge payload does not pin
  // its size for the life of the thread.
  constexpr size_t kKeptBuffer = 1 << 20;
  thread_local std::vector<JSChar> kept;
  std::vector<JSChar>& wide = units <= kKeptBuffer ? kept : once;
  if (wide.size() < units) wide.resize(units);
  return wide.data();
}

// Returns a string the caller releases, or nullptr when memory runs out or the result would pass
// kMaxJSStringLength units. For ASCII, units equal bytes, so the size check before widening is
// exact.
JSStringRef makeJSString(std::string_view utf8) {
  // ASCII (all of base64, most protocol text) widens in one pass.
  try {
    std::vector<JSChar> once;
    if (utf8.size() <= kMaxJSStringLength) {
      JSChar* wide = widenBuffer(utf8.size(), once);
      if (widenAscii(utf8, wide)) return JSStringCreateWithCharacters(wide, utf8.size());
    }
    // Drops any large one-off buffer before the decode allocates its own.
    once = {};
    std::u16string decoded = utf8ToUtf16(utf8);
    // Checked after decoding: multibyte text decodes to fewer units than bytes, so input over the
    // limit in bytes may still fit.
    if (decoded.size() > kMaxJSStringLength) return nullptr;
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(decoded.data()), decoded.size());
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

// Reads the string's characters in place and copies them out as UTF-8.
std::string jsStringToUtf8(JSStringRef string, bool* lossy) {
  return utf16ToUtf8(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string)), JSStringGetLength(string),
                     lossy);
}

JSValueRef makeJSStringValue(JSContextRef ctx, std::string_view utf8) {
  JSStringRef s = makeJSString(utf8);
  if (!s) return nullptr;
  // The value holds its own reference to the string, so the local one is released.
  JSValueRef v = JSValueMakeString(ctx, s);
  JSStringRelease(s);
  return v;
}

namespace {

// Returns nullptr when the holder is missing or not an object, or when the read threw (the
// exception is dropped).
JSValueRef propertyOf(JSContextRef ctx, JSValueRef object, const char* name) {
  if (!object || !JSValueIsObject(ctx, object)) return nullptr;
  JSStringRef s = JSStringCreateWithUTF8CString(name);
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectGetProperty(ctx, JSValueToObject(ctx, object, nullptr), s, &exception);
  JSStringRelease(s);
  return exception ? nullptr : value;
}

// Defines `name` on `object` as an own data property, writable, enumerable
// and configurable, as JSON.parse makes its keys. Assignment would not do
// for a name that the prototype chain already holds: "__proto__" would set
// the prototype, and a setter or a read-only property would take the value.
void defineDataProperty(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value) {
  JSValueRef objectConstructor = propertyOf(ctx, JSContextGetGlobalObject(ctx), "Object");
  JSValueRef define = propertyOf(ctx, objectConstructor, "defineProperty");
  JSObjectRef defineFunction = define && JSValueIsObject(ctx, define) ? JSValueToObject(ctx, define, nullptr) : nullptr;
  // Without a callable Object.defineProperty the value is simply assigned.
  if (!defineFunction || !JSObjectIsFunction(ctx, defineFunction)) {
    JSObjectSetProperty(ctx, object, name, value, kJSPropertyAttributeNone, nullptr);
    return;
  }
  JSObjectRef descriptor = JSObjectMake(ctx, nullptr, nullptr);
  auto set = [&](const char* key, JSValueRef v) {
    JSStringRef s = JSStringCreateWithUTF8CString(key);
    JSObjectSetProperty(ctx, descriptor, s, v, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(s);
  };
  set("value", value);
  set("writable", JSValueMakeBoolean(ctx, true));
  set("enumerable", JSValueMakeBoolean(ctx, true));
  set("configurable", JSValueMakeBoolean(ctx, true));
  JSValueRef args[3] = {object, JSValueMakeString(ctx, name), descriptor};
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(ctx, defineFunction, nullptr, 3, args, &exception);
}

}  // namespace

// A nullptr from any nested string makes the whole conversion return nullptr; containers built so
// far are abandoned.
JSValueRef valueToJS(JSContextRef ctx, const foundation::Value& value) {
  using T = foundation::Value::Type;
  switch (value.type()) {
    case T::Undefined: return JSValueMakeUndefined(ctx);
    case T::Null: return JSValueMakeNull(ctx);
    case T::Bool: return JSValueMakeBoolean(ctx, value.asBool());
    case T::Number: return JSValueMakeNumber(ctx, value.asNumber());
    case T::String: return makeJSStringValue(ctx, value.asString());
    case T::Array: {
      // Items go straight into the array: a heap buffer of values is not seen by the collector.
      const auto& items = value.asArray();
      // The array starts empty and grows with each index set.
      JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
      for (size_t i = 0; i < items.size(); ++i) {
        JSValueRef item = valueToJS(ctx, items[i]);
        if (!item) return nullptr;
        JSObjectSetPropertyAtIndex(ctx, array, static_cast<unsigned>(i), item, nullptr);
      }
      return array;
    }
    case T::Object: {
      // Built as JSON.parse builds it: each key an own data property, in
      // JavaScript's own key order. Assignment does that for a name the
      // object and Object.prototype lack, which is nearly every name; the
      // others ("__proto__", "constructor", ...) are defined.
      JSObjectRef obj = JSObjectMake(ctx, nullptr, nullptr);
      for (const auto& [key, item] : value.asObject()) {
        JSValueRef converted = valueToJS(ctx, item);
        JSStringRef name = converted ? makeJSString(key) : nullptr;
        if (!name) return nullptr;
        // HasProperty also sees the prototype chain, so a key like "toString" (on
        // Object.prototype) is defined rather than assigned.
        if (JSObjectHasProperty(ctx, obj, name)) {
          defineDataProperty(ctx, obj, name, converted);
        } else {
          JSObjectSetProperty(ctx, obj, name, converted, kJSPropertyAttributeNone, nullptr);
        }
        JSStringRelease(name);
      }
      return obj;
    }
  }
  return JSValueMakeUndefined(ctx);
}

// Returns a predicate phrase for messages, e.g. "is nested deeper than N levels" with the limit
// filled in.
std::string JSConversion::describe() const {
  switch (failure) {
    case Failure::None: return "is fine";
    case Failure::TooDeep: return "is nested deeper than " + std::to_string(kMaxDepth) + " levels";
    case Failure::TooLarge: return "holds an array of more than " + std::to_string(kMaxArrayLength) + " items";
    case Failure::TooManyValues: return "holds more than " + std::to_string(kMaxValuesPerArgument) + " values";
    case Failure::Cycle: return "contains itself (a cycle)";
    case Failure::Unreadable: return "cannot be read (reading it threw)";
    case Failure::NotPassable: return "is a function, a Symbol or a BigInt, which cannot be passed";
  }
  return "cannot be passed";
}

namespace {

// One conversion from JavaScript: the objects on the path from the top (to
// tell a cycle from a shared reference) and the values counted so far.
class Walker {
 public:
  Walker(JSContextRef ctx, JSConversion& conversion) : ctx_(ctx), out_(conversion) {}

  foundation::Value walk(JSValueRef value, int depth) {
    using foundation::Value;
    // Once a failure is recorded, every later call returns undefined without touching JavaScript,
    // so the first failure stands.
    if (!out_.ok() || !value) return Value();
    // Each walked value counts, containers and primitives alike; skipped properties and items are
    // not walked, so they do not count.
    if (++values_ > kMaxValuesPerArgument) return fail(JSConversion::Failure::TooManyValues);
    switch (JSValueGetType(ctx_, value)) {
      case kJSTypeUndefined: return Value();
      case kJSTypeNull: return Value::null();
      case kJSTypeBoolean: return Value(JSValueToBoolean(ctx_, value));
      case kJSTypeNumber: return Value(JSValueToNumber(ctx_, value, nullptr));
      case kJSTypeString: {
        JSStringRef s = JSValueToStringCopy(ctx_, value, nullptr);
        if (!s) return fail(JSConversion::Failure::Unreadable);
        bool lossy = false;
        std::string out = jsStringToUtf8(s, &lossy);
        JSStringRelease(s);
        if (lossy) out_.lossyString = true;
        return Value(std::move(out));
      }
      case kJSTypeObject: return walkObject(value, depth);
      // Reached by a type with no case above, such as a Symbol at the top or a BigInt anywhere.
      default: return fail(JSConversion::Failure::NotPassable);  // Symbol, BigInt
    }
  }

  // Whether a property or item holding `value` is left out of its container.
  bool isSkipped(JSValueRef value) {
    JSType type = JSValueGetType(ctx_, value);
    if (type == kJSTypeSymbol) return true;
    return type == kJSTypeObject && JSObjectIsFunction(ctx_, JSValueToObject(ctx_, value, nullptr));
  }

 private:
  foundation::Value fail(JSConversion::Failure failure) {
    if (out_.ok()) out_.failure = failure;
    return foundation::Value();
  }

  // An exception caught through an out-parameter is not pending any more.
  static bool threw(JSValueRef exception) { return exception != nullptr; }

  foundation::Value walkObject(JSValueRef value, int depth) {
    using foundation::Value;
    // The top value walks at depth 0, so at most kMaxDepth containers nest before this fails.
    if (depth >= kMaxDepth) return fail(JSConversion::Failure::TooDeep);
    JSObjectRef obj = JSValueToObject(ctx_, value, nullptr);
    if (!obj || JSObjectIsFunction(ctx_, obj)) return fail(JSConversion::Failure::NotPassable);
    // Only ancestors are compared, so an object shared by two siblings converts twice; only one
    // that contains itself is a cycle.
    for (JSObjectRef ancestor : path_)
      if (ancestor == obj) return fail(JSConversion::Failure::Cycle);
    path_.push_back(obj);
    Value out = JSValueIsArray(ctx_, value) ? walkArray(obj, depth) : walkDictionary(obj, depth);
    path_.pop_back();
    // A failure recorded below discards the partly built container.
    if (!out_.ok()) return Value();
    return out;
  }

  foundation::Value walkArray(JSObjectRef array, int depth) {
    using foundation::Value;
    JSValueRef exception = nullptr;
    JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
    JSValueRef lengthValue = JSObjectGetProperty(ctx_, array, lengthName, &exception);
    JSStringRelease(lengthName);
    // A throwing getter leaves the length at 0 and the conversion fails as Unreadable.
    double length = exception ? 0 : JSValueToNumber(ctx_, lengthValue, &exception);
    if (threw(exception)) return fail(JSConversion::Failure::Unreadable);
    // The length is JavaScript's to choose (new Array(2**32 - 1)); it is
    // checked before anything is allocated for it.
    if (!(length <= static_cast<double>(kMaxArrayLength))) return fail(JSConversion::Failure::TooLarge);
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    Value::Array items;
    items.reserve(n);
    for (size_t i = 0; i < n && out_.ok(); ++i) {
      // A hole or missing index reads as undefined.
      JSValueRef item = JSObjectGetPropertyAtIndex(ctx_, array, static_cast<unsigned>(i), &exception);
      if (threw(exception)) return fail(JSConversion::Failure::Unreadable);
      items.push_back(isSkipped(item) ? Value() : walk(item, depth + 1));
    }
    return Value(std::move(items));
  }

  // Own enumerable string keys, as Object.keys gives them; a Proxy's traps
  // may throw, which JSObjectCopyPropertyNames would leave pending.
  foundation::Value walkDictionary(JSObjectRef obj, int depth) {
    using foundation::Value;
    JSValueRef exception = nullptr;
    JSObjectRef keys = objectKeys();
    JSValueRef target = obj;
    // Object.keys is called through JavaScript so that a throw, e.g. from a Proxy trap, comes back
    // in `exception` and is not left pending.
    JSValueRef names = keys ? JSObjectCallAsFunction(ctx_, keys, nullptr, 1, &target, &exception) : nullptr;
    if (threw(exception) || !names || !JSValueIsObject(ctx_, names)) return fail(JSConversion::Failure::Unreadable);
    JSObjectRef list = JSValueToObject(ctx_, names, nullptr);
    JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
    double count = JSValueToNumber(ctx_, JSObjectGetProperty(ctx_, list, lengthName, nullptr), nullptr);
    JSStringRelease(lengthName);
    // Negated so NaN also fails; a key count over the per-argument cap fails before any key is
    // read.
    if (!(count <= static_cast<double>(kMaxValuesPerArgument))) return fail(JSConversion::Failure::TooManyValues);
    foundation::Object out;
    size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    for (size_t i = 0; i < n && out_.ok(); ++i) {
      JSValueRef key = JSObjectGetPropertyAtIndex(ctx_, list, static_cast<unsigned>(i), nullptr);
      JSStringRef name = key ? JSValueToStringCopy(ctx_, key, nullptr) : nullptr;
      if (!name) return fail(JSConversion::Failure::Unreadable);
      JSValueRef item = JSObjectGetProperty(ctx_, obj, name, &exception);
      if (threw(exception)) {
        JSStringRelease(name);
        return fail(JSConversion::Failure::Unreadable);
      }
      if (!isSkipped(item)) {
        bool lossy = false;
        std::string key8 = jsStringToUtf8(name, &lossy);
        // Keys are unique: no search for an earlier entry.
        out.append(std::move(key8), walk(item, depth + 1));
      }
      JSStringRelease(name);
    }
    return Value(std::move(out));
  }

  // Looked up once per conversion and cached; stays nullptr when the global Object or its keys is
  // missing, which makes every object fail as Unreadable.
  JSObjectRef objectKeys() {
    if (objectKeys_) return objectKeys_;
    JSStringRef objectName = JSStringCreateWithUTF8CString("Object");
    JSStringRef keysName = JSStringCreateWithUTF8CString("keys");
    JSValueRef object = JSObjectGetProperty(ctx_, JSContextGetGlobalObject(ctx_), objectName, nullptr);
    JSValueRef keys = object && JSValueIsObject(ctx_, object)
                          ? JSObjectGetProperty(ctx_, JSValueToObject(ctx_, object, nullptr), keysName, nullptr)
                          : nullptr;
    JSStringRelease(objectName);
    JSStringRelease(keysName);
    if (keys && JSValueIsObject(ctx_, keys)) objectKeys_ = JSValueToObject(ctx_, keys, nullptr);
    return objectKeys_;
  }

  JSContextRef ctx_;
  JSConversion& out_;
  size_t values_ = 0;
  std::vector<JSObjectRef> path_;  // at most kMaxDepth long: a scan is cheap
  JSObjectRef objectKeys_ = nullptr;
};

}  // namespace

// The result is undefined on failure; the caller reads the outcome from `conversion`.
foundation::Value jsToValue(JSContextRef ctx, JSValueRef value, JSConversion& conversion) {
  Walker walker(ctx, conversion);
  return walker.walk(value, 0);
}

foundation::Value jsToValue(JSContextRef ctx, JSValueRef value) {
  JSConversion conversion;
  return jsToValue(ctx, value, conversion);
}

// Joins the exception's string form with its `stack` when that is a non-empty string; gives empty
// text when neither can be read.
std::string describeException(JSContextRef ctx, JSValueRef exception) {
  std::string text;
  if (JSStringRef s = JSValueToStringCopy(ctx, exception, nullptr)) {
    text = jsStringToUtf8(s);
    JSStringRelease(s);
  }
  if (JSValueIsObject(ctx, exception)) {
    JSObjectRef obj = JSValueToObject(ctx, exception, nullptr);
    JSStringRef stackName = JSStringCreateWithUTF8CString("stack");
    JSValueRef stack = JSObjectGetProperty(ctx, obj, stackName, nullptr);
    JSStringRelease(stackName);
    if (stack && JSValueIsString(ctx, stack)) {
      JSStringRef s = JSValueToStringCopy(ctx, stack, nullptr);
      std::string st = jsStringToUtf8(s);
      JSStringRelease(s);
      if (!st.empty()) text += "\n" + st;
    }
  }
  return text;
}

}  // namespace rn
