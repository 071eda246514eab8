#pragma once
// Conversions between native values and JavaScriptCore values. JS thread only.
#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace rn {

// UTF-8 to UTF-16 and back; malformed sequences and lone surrogates become U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(const char16_t* data, size_t length);

// Widens ASCII bytes to UTF-16 units; answers false at the first byte that
// is not ASCII (what was written by then is to be discarded). Any thread.
bool widenAscii(std::string_view text, JSChar* out);

JSStringRef makeJSString(std::string_view utf8);
std::string jsStringToUtf8(JSStringRef string);
JSValueRef makeJSStringValue(JSContextRef ctx, std::string_view utf8);

JSValueRef valueToJS(JSContextRef ctx, const foundation::Value& value);
// Functions and symbols read as undefined; nesting deeper than 64 as undefined.
// An array longer than kMaxArrayLength reads as undefined and sets `tooLarge`.
inline constexpr size_t kMaxArrayLength = size_t(1) << 24;
foundation::Value jsToValue(JSContextRef ctx, JSValueRef value, int depth = 0, bool* tooLarge = nullptr);

// "message\nstack" of an exception value.
std::string describeException(JSContextRef ctx, JSValueRef exception);

}  // namespace rn
