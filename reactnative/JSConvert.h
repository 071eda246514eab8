#pragma once
// Conversions between native values and JavaScriptCore values. JS thread only,
// except makeJSString, widenAscii and widenBuffer, which any thread may call (a
// JSStringRef is thread-safe).
#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "reactnative/RCTBridgeModule.h"

namespace rn {

// What crosses from JavaScript, per argument: nesting depth, items of one
// array, and values all told (shared references are copied, each copy
// counted), so that no argument can make the conversion run for long.
inline constexpr int kMaxDepth = 64;
inline constexpr size_t kMaxArrayLength = size_t(1) << 24;
inline constexpr size_t kMaxValuesPerArgument = size_t(1) << 18;
// The longest string JavaScriptCore can hold, in UTF-16 units.
inline constexpr size_t kMaxJSStringLength = RCTMaxStringLength;

// UTF-8 to UTF-16 and back; malformed sequences and lone surrogates become
// U+FFFD. `lossy` (optional) is set when a lone surrogate was replaced, that
// is when the UTF-16 text had no UTF-8 form.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(const char16_t* data, size_t length, bool* lossy = nullptr);

// Widens ASCII bytes to UTF-16 units; answers false at the first byte that
// is not ASCII (what was written by then is to be discarded). Any thread.
bool widenAscii(std::string_view text, JSChar* out);
// Room for `units` UTF-16 units of text on its way into a JSStringRef: a
// buffer kept per thread, or `once` for a text too large to keep room for.
JSChar* widenBuffer(size_t units, std::vector<JSChar>& once);

// Null when the text is too long for JavaScriptCore or cannot be allocated.
JSStringRef makeJSString(std::string_view utf8);
std::string jsStringToUtf8(JSStringRef string, bool* lossy = nullptr);
// Null when makeJSString gives none.
JSValueRef makeJSStringValue(JSContextRef ctx, std::string_view utf8);

// Null when a string inside is too long for JavaScriptCore.
JSValueRef valueToJS(JSContextRef ctx, const foundation::Value& value);

// The outcome of converting one value from JavaScript.
struct JSConversion {
  enum class Failure {
    None,
    TooDeep,        // nested deeper than kMaxDepth
    TooLarge,       // an array longer than kMaxArrayLength
    TooManyValues,  // more than kMaxValuesPerArgument values
    Cycle,          // an object that contains itself
    Unreadable,     // reading it threw (a Proxy trap, a getter)
    NotPassable,    // a function, a Symbol or a BigInt
  };
  Failure failure = Failure::None;
  // A string of the value (the value itself when it is one) had no UTF-8 form.
  bool lossyString = false;

  bool ok() const { return failure == Failure::None; }
  // "is nested deeper than 64 levels", ...: completes "argument N ...".
  std::string describe() const;
};

// Inside objects, properties holding functions or Symbols are skipped; array
// items that are functions or Symbols read as undefined. On failure the
// answer is undefined and `conversion.failure` says why; nothing thrown in
// JavaScript stays pending.
foundation::Value jsToValue(JSContextRef ctx, JSValueRef value, JSConversion& conversion);
foundation::Value jsToValue(JSContextRef ctx, JSValueRef value);

// "message\nstack" of an exception value.
std::string describeException(JSContextRef ctx, JSValueRef exception);

}  // namespace rn
