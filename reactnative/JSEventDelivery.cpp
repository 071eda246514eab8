// How a run of events crosses into JavaScript: as batches handed to the
// prelude's __mqEmit and __mqEmitColumns, which call the listeners one event
// at a time.
#include <cstring>
#include <limits>

#include "reactnative/JSConvert.h"
#include "reactnative/JSRuntimeImpl.h"

namespace rn {

bool columnsToJS(const RCTEventColumns& columns, JSColumnBatch& batch) {
  constexpr size_t kMaxUnits = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  const auto& source = columns.columns();
  const size_t k = source.size();
  const size_t bytes = columns.textBytes();
  if (bytes > kMaxUnits) return false;
  std::vector<int32_t>& runs = *batch.runs;
  size_t runCount = 0;
  for (const auto& column : source) runCount += column.runs.size();
  runs.resize(2 * k + 2 * runCount);

  std::vector<JSChar> once;
  JSChar* wide = widenBuffer(bytes, once);
  bool ascii = true;
  size_t units = 0;
  for (const auto& column : source) {
    if (!widenAscii(column.text, wide + units)) {
      ascii = false;
      break;
    }
    units += column.text.size();
  }
  std::u16string decoded;
  if (!ascii) decoded.reserve(bytes);

  // ASCII: one unit per byte, so the offsets stand as they are; otherwise
  // each value is decoded on its own and counted in units.
  size_t at = 2 * k;
  size_t base = 0;
  for (size_t j = 0; j < k; ++j) {
    const auto& column = source[j];
    runs[2 * j] = static_cast<int32_t>(at);
    runs[2 * j + 1] = static_cast<int32_t>(ascii ? base : decoded.size());
    size_t start = 0;
    for (const auto& run : column.runs) {
      runs[at++] = static_cast<int32_t>(run.rowEnd);
      if (ascii) {
        runs[at++] = static_cast<int32_t>(base + run.textEnd);
      } else {
        decoded += utf8ToUtf16(std::string_view(column.text).substr(start, run.textEnd - start));
        if (decoded.size() > kMaxUnits) return false;
        runs[at++] = static_cast<int32_t>(decoded.size());
      }
      start = run.textEnd;
    }
    base += column.text.size();
  }
  batch.rows = static_cast<uint32_t>(columns.rowCount());
  batch.text = ascii ? JSStringCreateWithCharacters(wide, units)
                     : JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(decoded.data()), decoded.size());
  return batch.text != nullptr;
}

void JSRuntime::Impl::deliverColumns(const std::string& name, JSColumnBatch& batch) {
  JSValueRef args[5] = {makeJSStringValue(ctx, name), nullptr, JSValueMakeString(ctx, batch.text), nullptr,
                        JSValueMakeNumber(ctx, batch.rows)};
  JSObjectRef keys = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
  for (size_t i = 0; i < batch.keys.size(); ++i)
    JSObjectSetPropertyAtIndex(ctx, keys, static_cast<unsigned>(i), makeJSStringValue(ctx, batch.keys[i]), nullptr);
  args[1] = keys;
  // The runs cross without a copy: the array buffer takes the vector and
  // frees it when JavaScript lets it go (or at once, if it cannot be made).
  std::vector<int32_t>* runs = batch.runs.release();
  JSObjectRef runArray = JSObjectMakeTypedArrayWithBytesNoCopy(
      ctx, kJSTypedArrayTypeInt32Array, runs->data(), runs->size() * sizeof(int32_t),
      [](void*, void* vector) { delete static_cast<std::vector<int32_t>*>(vector); }, runs, nullptr);
  if (!runArray || !args[0] || !args[2]) return;
  args[3] = runArray;
  call(emitColumnsFn, 5, args);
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
