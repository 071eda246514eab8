// How a run of events crosses into JavaScript: as batches handed to the
// prelude's __mqEmit and __mqEmitColumns, which call the listeners one event
// at a time.
#include <cstring>
#include <limits>

#include "reactnative/JSConvert.h"
#include "reactnative/JSRuntimeImpl.h"

namespace rn {

bool columnsToJS(const RCTEventColumns& columns, JSColumnBatch& batch) {
  const std::string& text = columns.text();
  const std::vector<uint32_t>& ends = columns.ends();
  constexpr size_t kMaxUnits = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (text.size() > kMaxUnits) return false;
  // Kept per producer thread, as in makeJSString; a huge batch uses its own.
  constexpr size_t kKeptBuffer = 1 << 20;
  thread_local std::vector<JSChar> kept;
  std::vector<JSChar> once;
  std::vector<JSChar>& wide = text.size() <= kKeptBuffer ? kept : once;
  if (wide.size() < text.size()) wide.resize(text.size());
  batch.ends.resize(ends.size());
  size_t units = text.size();
  if (widenAscii(text, wide.data())) {
    // ASCII: one unit per byte, so the offsets stand as they are.
    std::memcpy(batch.ends.data(), ends.data(), ends.size() * sizeof(int32_t));
  } else {
    std::u16string decoded;
    decoded.reserve(text.size());
    size_t start = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
      decoded += utf8ToUtf16(std::string_view(text).substr(start, ends[i] - start));
      start = ends[i];
      if (decoded.size() > kMaxUnits) return false;
      batch.ends[i] = static_cast<int32_t>(decoded.size());
    }
    batch.text = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(decoded.data()), decoded.size());
    return batch.text != nullptr;
  }
  batch.text = JSStringCreateWithCharacters(wide.data(), units);
  return batch.text != nullptr;
}

void JSRuntime::Impl::deliverColumns(const std::string& name, const JSColumnBatch& batch) {
  JSValueRef args[4] = {makeJSStringValue(ctx, name), nullptr, JSValueMakeString(ctx, batch.text), nullptr};
  JSObjectRef keys = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
  for (size_t i = 0; i < batch.keys.size(); ++i)
    JSObjectSetPropertyAtIndex(ctx, keys, static_cast<unsigned>(i), makeJSStringValue(ctx, batch.keys[i]), nullptr);
  args[1] = keys;
  JSObjectRef ends = JSObjectMakeTypedArray(ctx, kJSTypedArrayTypeInt32Array, batch.ends.size(), nullptr);
  if (!ends || !args[0] || !args[2]) return;
  if (void* bytes = JSObjectGetTypedArrayBytesPtr(ctx, ends, nullptr))
    std::memcpy(bytes, batch.ends.data(), batch.ends.size() * sizeof(int32_t));
  args[3] = ends;
  call(emitColumnsFn, 4, args);
}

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
    if (it->columns) {
      flushSlice();
      deliverColumns(name, *it->columns);
      // Taken by JavaScript: the batch's memory goes now, not with the run.
      it->columns.reset();
      continue;
    }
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
