// How a run of events crosses into JavaScript: as batches handed to the
// prelude's __mqEmit, which calls the listeners one event at a time.
#include "reactnative/JSConvert.h"
#include "reactnative/JSRuntimeImpl.h"

namespace rn {

void JSRuntime::Impl::deliverEvents(JSChannel::Items::iterator first, JSChannel::Items::iterator last) {
  // Small bodies cross as one JSON text per slice of the batch: JavaScriptCore's
  // JSON parser builds them far faster than setting their properties one call
  // at a time. A body holding a large string (a data chunk) is built directly,
  // so its payload is copied once instead of escaped, widened and parsed.
  constexpr size_t kSliceBytes = 256 * 1024;
  constexpr size_t kLargeString = 1024;
  std::string json;
  json.reserve(kSliceBytes + 4096);
  size_t sliceEvents = 0;
  auto flushSlice = [&] {
    if (sliceEvents == 0) return;
    json += ']';
    JSStringRef text = makeJSString(json);
    JSValueRef arg = text ? JSValueMakeFromJSONString(ctx, text) : nullptr;
    if (text) JSStringRelease(text);
    if (arg) call(emitFn, 1, &arg);
    json.clear();
    sliceEvents = 0;
  };
  auto holdsLargeString = [&](const Value& body) {
    if (!body.isObject()) return false;
    for (const auto& [key, value] : body.asObject())
      if (value.isString() && value.asString().size() >= kLargeString) return true;
    return false;
  };
  for (auto it = first; it != last; ++it) {
    const std::string& name = it->eventName;
    const Value& body = it->body;
    if (holdsLargeString(body)) {
      flushSlice();
      JSValueRef pair[2] = {makeJSStringValue(ctx, name), nullptr};
      pair[1] = valueToJS(ctx, body);
      JSValueRef one = JSObjectMakeArray(ctx, 2, pair, nullptr);
      JSValueRef arg = JSObjectMakeArray(ctx, 1, &one, nullptr);
      call(emitFn, 1, &arg);
      // Taken by JavaScript: the body's memory goes now, not with the batch.
      it->body = Value();
      continue;
    }
    json += sliceEvents == 0 ? "[[" : ",[";
    Value::appendJsonString(json, name);
    json += ',';
    body.appendJsonTo(json);
    json += ']';
    ++sliceEvents;
    if (json.size() >= kSliceBytes) flushSlice();
  }
  flushSlice();
}

}  // namespace rn
