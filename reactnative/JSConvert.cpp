#include "reactnative/JSConvert.h"

#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rn {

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
    if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else { out.push_back(0xFFFD); ++i; continue; }
    if (i + len > n) { out.push_back(0xFFFD); ++i; continue; }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    static const uint32_t minForLen[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < minForLen[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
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

std::string utf16ToUtf8(const char16_t* d, size_t n) {
  // Written through a pointer into a buffer sized for the worst case (three
  // bytes per unit), then trimmed: strings from JavaScript are often large
  // (outgoing payloads) and mostly ASCII.
  std::string out;
  out.resize(n * 3);
  char* o = out.data();
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = d[i];
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
      continue;
    }
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && d[i + 1] >= 0xDC00 && d[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (d[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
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

bool widenAscii(std::string_view text, JSChar* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(bytes) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return false;
    out[i] = p[i];
  }
  return true;
}

JSStringRef makeJSString(std::string_view utf8) {
  // ASCII (all of base64, most protocol text) widens in one pass into a
  // buffer kept per thread, so large payloads cost no fresh allocation.
  // Strings past 1 MiB use a buffer of their own, so one huge payload does
  // not pin its size for the life of the thread.
  constexpr size_t kKeptBuffer = 1 << 20;
  thread_local std::vector<JSChar> kept;
  std::vector<JSChar> once;
  std::vector<JSChar>& wide = utf8.size() <= kKeptBuffer ? kept : once;
  if (wide.size() < utf8.size()) wide.resize(utf8.size());
  if (widenAscii(utf8, wide.data()))
    return JSStringCreateWithCharacters(wide.data(), utf8.size());
  std::u16string decoded = utf8ToUtf16(utf8);
  return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(decoded.data()), decoded.size());
}

std::string jsStringToUtf8(JSStringRef string) {
  return utf16ToUtf8(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string)), JSStringGetLength(string));
}

JSValueRef makeJSStringValue(JSContextRef ctx, std::string_view utf8) {
  JSStringRef s = makeJSString(utf8);
  JSValueRef v = JSValueMakeString(ctx, s);
  JSStringRelease(s);
  return v;
}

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
      JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
      for (size_t i = 0; i < items.size(); ++i)
        JSObjectSetPropertyAtIndex(ctx, array, static_cast<unsigned>(i), valueToJS(ctx, items[i]), nullptr);
      return array;
    }
    case T::Object: {
      JSObjectRef obj = JSObjectMake(ctx, nullptr, nullptr);
      for (const auto& [key, item] : value.asObject()) {
        JSStringRef name = makeJSString(key);
        JSObjectSetProperty(ctx, obj, name, valueToJS(ctx, item), kJSPropertyAttributeNone, nullptr);
        JSStringRelease(name);
      }
      return obj;
    }
  }
  return JSValueMakeUndefined(ctx);
}

foundation::Value jsToValue(JSContextRef ctx, JSValueRef value, int depth, bool* tooLarge) {
  using foundation::Value;
  if (!value || depth > 64) return Value();
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined: return Value();
    case kJSTypeNull: return Value::null();
    case kJSTypeBoolean: return Value(JSValueToBoolean(ctx, value));
    case kJSTypeNumber: return Value(JSValueToNumber(ctx, value, nullptr));
    case kJSTypeString: {
      JSStringRef s = JSValueToStringCopy(ctx, value, nullptr);
      std::string out = jsStringToUtf8(s);
      JSStringRelease(s);
      return Value(std::move(out));
    }
    case kJSTypeObject: {
      JSObjectRef obj = JSValueToObject(ctx, value, nullptr);
      if (!obj || JSObjectIsFunction(ctx, obj)) return Value();
      if (JSValueIsArray(ctx, value)) {
        JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
        double length = JSValueToNumber(ctx, JSObjectGetProperty(ctx, obj, lengthName, nullptr), nullptr);
        JSStringRelease(lengthName);
        // The length is JavaScript's to choose (new Array(2**32 - 1)); it is
        // checked before anything is allocated for it.
        if (!(length <= static_cast<double>(kMaxArrayLength))) {
          if (tooLarge) *tooLarge = true;
          return Value();
        }
        Value::Array items;
        size_t n = length > 0 ? static_cast<size_t>(length) : 0;
        items.reserve(n);
        for (size_t i = 0; i < n; ++i)
          items.push_back(jsToValue(ctx, JSObjectGetPropertyAtIndex(ctx, obj, static_cast<unsigned>(i), nullptr),
                                    depth + 1, tooLarge));
        return Value(std::move(items));
      }
      foundation::Object out;
      JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, obj);
      size_t count = JSPropertyNameArrayGetCount(names);
      for (size_t i = 0; i < count; ++i) {
        JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
        JSValueRef item = JSObjectGetProperty(ctx, obj, name, nullptr);
        if (JSValueIsObject(ctx, item) && JSObjectIsFunction(ctx, JSValueToObject(ctx, item, nullptr))) continue;
        // Property names are unique: no search for an earlier entry.
        out.append(jsStringToUtf8(name), jsToValue(ctx, item, depth + 1, tooLarge));
      }
      JSPropertyNameArrayRelease(names);
      return Value(std::move(out));
    }
    default: return Value();
  }
}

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
