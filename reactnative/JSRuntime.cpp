#include "reactnative/JSRuntime.h"

#include <JavaScriptCore/JavaScript.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Base64.h"
#include "reactnative/JSConvert.h"
#include "reactnative/JSPrelude.h"
#include "reactnative/RCTModuleRegistry.h"

// Exported by JavaScriptCore, not declared in its public headers.
extern "C" void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx, JSObjectRef function,
                                                            JSValueRef* exception);

namespace rn {

namespace {

void writeConsole(int fd, const std::string& text) {
  std::string line = text + "\n";
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void reportUncaught(JSContextRef ctx, JSValueRef exception) {
  writeConsole(STDERR_FILENO, "Uncaught " + describeException(ctx, exception));
}

JSValueRef throwTypeError(JSContextRef ctx, const std::string& message, JSValueRef* exception) {
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSStringRef name = JSStringCreateWithUTF8CString("TypeError");
  JSValueRef ctor = JSObjectGetProperty(ctx, global, name, nullptr);
  JSStringRelease(name);
  JSValueRef arg = makeJSStringValue(ctx, message);
  *exception = JSObjectCallAsConstructor(ctx, JSValueToObject(ctx, ctor, nullptr), 1, &arg, nullptr);
  return JSValueMakeUndefined(ctx);
}

std::string argString(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i) {
  if (i >= argc) return {};
  JSStringRef s = JSValueToStringCopy(ctx, argv[i], nullptr);
  if (!s) return {};
  std::string out = jsStringToUtf8(s);
  JSStringRelease(s);
  return out;
}

}  // namespace

// Lives on the JS thread with the context.
struct JSRuntime::Impl {
  JSGlobalContextRef ctx = nullptr;
  std::weak_ptr<JSRuntime> runtime;
  JSObjectRef emitFn = nullptr;
  JSObjectRef fireTimerFn = nullptr;
  JSObjectRef runAppFn = nullptr;

  static Impl* from(JSContextRef ctx) {
    return static_cast<Impl*>(JSObjectGetPrivate(JSContextGetGlobalObject(ctx)));
  }

  JSObjectRef globalFunction(const char* name) {
    JSStringRef s = JSStringCreateWithUTF8CString(name);
    JSValueRef v = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), s, nullptr);
    JSStringRelease(s);
    if (!v || !JSValueIsObject(ctx, v)) return nullptr;
    JSObjectRef fn = JSValueToObject(ctx, v, nullptr);
    JSValueProtect(ctx, fn);
    return fn;
  }

  void call(JSObjectRef fn, size_t argc, const JSValueRef* argv) {
    if (!fn) return;
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(ctx, fn, nullptr, argc, argv, &exception);
    if (exception) reportUncaught(ctx, exception);
  }

  // ---- native functions of __mq ----

  static JSValueRef log(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    std::string level = argString(ctx, argc, argv, 0);
    std::string text = argString(ctx, argc, argv, 1);
    bool err = level == "warn" || level == "error";
    writeConsole(err ? STDERR_FILENO : STDOUT_FILENO, text);
    return JSValueMakeUndefined(ctx);
  }

  static JSValueRef moduleNames(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    foundation::Value::Array names;
    for (const RCTModuleClass* cls : RCTGetModuleClasses())
      if (!cls->isViewManager) names.push_back(cls->jsName());
    return valueToJS(ctx, foundation::Value(std::move(names)));
  }

  static JSValueRef module(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                           JSValueRef*) {
    Impl* self = from(ctx);
    auto rt = self->runtime.lock();
    std::string name = argString(ctx, argc, argv, 0);
    const RCTModuleClass* cls = RCTFindModuleClass(name);
    if (!rt || !cls) return JSValueMakeNull(ctx);
    auto instance = rt->modules().moduleForName(name);
    if (!instance) return JSValueMakeNull(ctx);
    foundation::Value::Array methods;
    for (const auto& m : cls->methods) methods.push_back(foundation::Value::array({m.jsName, m.isPromise}));
    foundation::Value constants = instance->constantsToExport();
    foundation::Value info = foundation::Value::object({{"methods", foundation::Value(std::move(methods))},
                                                        {"constants", constants}});
    return valueToJS(ctx, info);
  }

  // A pending promise's JavaScript callbacks, protected until it is settled or dropped.
  struct PendingPromise {
    std::weak_ptr<JSRuntime> runtime;
    JSGlobalContextRef ctx;
    JSObjectRef resolve;
    JSObjectRef reject;
    ~PendingPromise() {
      auto rt = runtime.lock();
      if (!rt) return;
      JSGlobalContextRef c = ctx;
      JSObjectRef a = resolve, b = reject;
      rt->jsQueue()->async([c, a, b] {
        JSValueUnprotect(c, a);
        JSValueUnprotect(c, b);
      });
    }
  };

  static JSValueRef call(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                         JSValueRef* exception) {
    Impl* self = from(ctx);
    auto rt = self->runtime.lock();
    if (!rt) return JSValueMakeUndefined(ctx);
    std::string moduleName = argString(ctx, argc, argv, 0);
    std::string methodName = argString(ctx, argc, argv, 1);
    std::vector<foundation::Value> args;
    if (argc > 2) {
      bool tooLarge = false;
      foundation::Value list = jsToValue(ctx, argv[2], 0, &tooLarge);
      if (tooLarge) {
        return throwTypeError(ctx, moduleName + "." + methodName + "(): an array argument holds more than " +
                                       std::to_string(kMaxArrayLength) + " items", exception);
      }
      args = std::move(list.mutableArray());
    }
    RCTPromiseResolveBlock resolve;
    RCTPromiseRejectBlock reject;
    if (argc > 4 && JSValueIsObject(ctx, argv[3]) && JSValueIsObject(ctx, argv[4])) {
      auto pending = std::make_shared<PendingPromise>();
      pending->runtime = rt;
      pending->ctx = self->ctx;
      pending->resolve = JSValueToObject(ctx, argv[3], nullptr);
      pending->reject = JSValueToObject(ctx, argv[4], nullptr);
      JSValueProtect(ctx, pending->resolve);
      JSValueProtect(ctx, pending->reject);
      auto queue = rt->jsQueue();
      std::weak_ptr<JSRuntime> weakRt = rt;
      resolve = [pending, queue, weakRt](const foundation::Value& result) {
        queue->async([pending, weakRt, result] {
          auto rt = weakRt.lock();
          if (!rt || rt->invalidated_) return;
          JSValueRef arg = valueToJS(pending->ctx, result);
          rt->impl_->call(pending->resolve, 1, &arg);
        });
      };
      reject = [pending, queue, weakRt](const std::string& code, const std::string& message,
                                        const std::optional<foundation::Error>& error) {
        queue->async([pending, weakRt, code, message, error] {
          auto rt = weakRt.lock();
          if (!rt || rt->invalidated_) return;
          JSContextRef c = pending->ctx;
          JSValueRef args[3] = {makeJSStringValue(c, code), makeJSStringValue(c, message), JSValueMakeUndefined(c)};
          if (error) {
            args[2] = valueToJS(c, foundation::Value::object({{"domain", error->domain},
                                                               {"code", static_cast<double>(error->code)},
                                                               {"message", error->description}}));
          }
          rt->impl_->call(pending->reject, 3, args);
        });
      };
    }
    if (auto typeError = rt->modules().invoke(moduleName, methodName, std::move(args), std::move(resolve),
                                              std::move(reject))) {
      return throwTypeError(ctx, *typeError, exception);
    }
    return JSValueMakeUndefined(ctx);
  }

  static JSValueRef setTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                             JSValueRef*) {
    Impl* self = from(ctx);
    auto rt = self->runtime.lock();
    if (!rt || argc < 2) return JSValueMakeUndefined(ctx);
    double id = JSValueToNumber(ctx, argv[0], nullptr);
    // Delays beyond 2^31 - 1 ms (about 24.8 days) are clamped, as browsers do.
    double ms = JSValueToNumber(ctx, argv[1], nullptr);
    if (!(ms >= 0)) ms = 0;
    if (ms > 2147483647.0) ms = 2147483647.0;
    std::weak_ptr<JSRuntime> weakRt = rt;
    dispatch::after(rt->jsQueue(), std::chrono::nanoseconds(static_cast<int64_t>(ms * 1e6)), [weakRt, id] {
      auto rt = weakRt.lock();
      if (!rt || rt->invalidated_) return;
      JSValueRef arg = JSValueMakeNumber(rt->impl_->ctx, id);
      rt->impl_->call(rt->impl_->fireTimerFn, 1, &arg);
    });
    return JSValueMakeUndefined(ctx);
  }

  // atob/btoa work on "binary strings": one character per byte.
  static JSValueRef btoa(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                         JSValueRef* exception) {
    JSStringRef s = argc > 0 ? JSValueToStringCopy(ctx, argv[0], nullptr) : JSStringCreateWithUTF8CString("undefined");
    const JSChar* chars = JSStringGetCharactersPtr(s);
    size_t n = JSStringGetLength(s);
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
      if (chars[i] > 0xFF) {
        JSStringRelease(s);
        return throwTypeError(ctx, "btoa: the string contains characters outside of the Latin1 range", exception);
      }
      bytes[i] = static_cast<uint8_t>(chars[i]);
    }
    JSStringRelease(s);
    return makeJSStringValue(ctx, foundation::base64Encode(bytes));
  }

  static JSValueRef atob(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                         JSValueRef* exception) {
    std::string text = argString(ctx, argc, argv, 0);
    // Browsers drop ASCII white space and accept missing padding.
    std::string cleaned;
    for (char c : text)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') cleaned += c;
    if (cleaned.size() % 4 == 2) cleaned += "==";
    else if (cleaned.size() % 4 == 3) cleaned += "=";
    auto bytes = foundation::base64Decode(cleaned);
    if (!bytes) return throwTypeError(ctx, "atob: the string to be decoded is not correctly encoded", exception);
    std::vector<JSChar> chars(bytes->begin(), bytes->end());
    JSStringRef s = JSStringCreateWithCharacters(chars.data(), chars.size());
    JSValueRef v = JSValueMakeString(ctx, s);
    JSStringRelease(s);
    return v;
  }

  static JSValueRef unhandledRejection(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef*) {
    JSValueRef reason = argc > 1 ? argv[1] : JSValueMakeUndefined(ctx);
    writeConsole(STDERR_FILENO, "Unhandled promise rejection: " + describeException(ctx, reason));
    return JSValueMakeUndefined(ctx);
  }

  void setFunction(JSObjectRef target, const char* name, JSObjectCallAsFunctionCallback fn) {
    JSStringRef s = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(ctx, target, s, JSObjectMakeFunctionWithCallback(ctx, s, fn), kJSPropertyAttributeNone,
                        nullptr);
    JSStringRelease(s);
  }

  void install() {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "Global";
    JSClassRef globalClass = JSClassCreate(&def);
    ctx = JSGlobalContextCreate(globalClass);
    JSClassRelease(globalClass);
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    JSObjectSetPrivate(global, this);

    JSObjectRef mq = JSObjectMake(ctx, nullptr, nullptr);
    setFunction(mq, "log", &Impl::log);
    setFunction(mq, "moduleNames", &Impl::moduleNames);
    setFunction(mq, "module", &Impl::module);
    setFunction(mq, "call", &Impl::call);
    setFunction(mq, "setTimer", &Impl::setTimer);
    setFunction(mq, "btoa", &Impl::btoa);
    setFunction(mq, "atob", &Impl::atob);
    JSStringRef mqName = JSStringCreateWithUTF8CString("__mq");
    JSObjectSetProperty(ctx, global, mqName, mq, kJSPropertyAttributeDontEnum, nullptr);
    JSStringRelease(mqName);

    JSStringRef rejName = JSStringCreateWithUTF8CString("onUnhandledRejection");
    JSObjectRef rejFn = JSObjectMakeFunctionWithCallback(ctx, rejName, &Impl::unhandledRejection);
    JSStringRelease(rejName);
    JSGlobalContextSetUnhandledRejectionCallback(ctx, rejFn, nullptr);

    JSStringRef source = JSStringCreateWithUTF8CString(kJSPrelude);
    JSStringRef url = JSStringCreateWithUTF8CString("marquell://prelude.js");
    JSValueRef exception = nullptr;
    JSEvaluateScript(ctx, source, nullptr, url, 1, &exception);
    JSStringRelease(source);
    JSStringRelease(url);
    if (exception) reportUncaught(ctx, exception);

    emitFn = globalFunction("__mqEmit");
    fireTimerFn = globalFunction("__mqFireTimer");
    runAppFn = globalFunction("__mqRunApplication");
  }
};

std::shared_ptr<JSRuntime> JSRuntime::create() {
  auto rt = std::shared_ptr<JSRuntime>(new JSRuntime);
  rt->modules_ = std::make_shared<RCTModuleRegistry>(rt);
  rt->impl_->runtime = rt;
  rt->jsQueue_->sync([impl = rt->impl_.get()] { impl->install(); });
  return rt;
}

JSRuntime::JSRuntime() : jsQueue_(dispatch::createThreadQueue("com.marquell.js")), impl_(std::make_unique<Impl>()) {}

// The runtime lives for the life of the host; the context is left to the process exit.
JSRuntime::~JSRuntime() = default;

void JSRuntime::evaluateScript(std::string source, std::string sourceURL, std::function<void(bool)> done) {
  auto self = shared_from_this();
  jsQueue_->async([self, source = std::move(source), sourceURL = std::move(sourceURL), done = std::move(done)] {
    JSContextRef ctx = self->impl_->ctx;
    JSStringRef src = makeJSString(source);
    JSStringRef url = makeJSString(sourceURL);
    JSValueRef exception = nullptr;
    JSEvaluateScript(ctx, src, nullptr, url, 1, &exception);
    JSStringRelease(src);
    JSStringRelease(url);
    if (exception) reportUncaught(ctx, exception);
    if (done) done(exception == nullptr);
  });
}

void JSRuntime::runApplication(const std::string& appKey, const Value& initialProps, int rootTag) {
  auto self = shared_from_this();
  jsQueue_->async([self, appKey, initialProps, rootTag] {
    if (self->invalidated_) return;
    JSContextRef ctx = self->impl_->ctx;
    Value params = Value::object({{"rootTag", rootTag}, {"initialProps", initialProps}});
    JSValueRef args[2] = {makeJSStringValue(ctx, appKey), valueToJS(ctx, params)};
    self->impl_->call(self->impl_->runAppFn, 2, args);
  });
}

void JSRuntime::emit(const std::string& eventName, const Value& body) { emitMoved(eventName, Value(body)); }

void JSRuntime::emitMoved(const std::string& eventName, Value&& body) {
  if (invalidated_) return;
  bool schedule = false;
  {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    pendingEvents_.emplace_back(eventName, std::move(body));
    if (!flushScheduled_) flushScheduled_ = schedule = true;
  }
  if (schedule) {
    auto self = shared_from_this();
    jsQueue_->async([self] { self->flushEvents(); });
  }
}

void JSRuntime::flushEvents() {
  // The two buffers trade places, so neither side allocates anew each flush.
  std::vector<std::pair<std::string, Value>> batch = std::move(spareEvents_);
  batch.clear();
  {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    batch.swap(pendingEvents_);
    flushScheduled_ = false;
  }
  struct KeepSpare {
    std::vector<std::pair<std::string, Value>>& batch;
    std::vector<std::pair<std::string, Value>>& spare;
    ~KeepSpare() {
      batch.clear();
      spare = std::move(batch);
    }
  } keepSpare{batch, spareEvents_};
  if (invalidated_ || batch.empty()) return;
  // Small bodies cross as one JSON text per slice of the batch: JavaScriptCore's
  // JSON parser builds them far faster than setting their properties one call
  // at a time. A body holding a large string (a data chunk) is built directly,
  // so its payload is copied once instead of escaped, widened and parsed.
  constexpr size_t kSliceBytes = 256 * 1024;
  constexpr size_t kLargeString = 1024;
  JSContextRef ctx = impl_->ctx;
  std::string json;
  json.reserve(kSliceBytes + 4096);
  size_t sliceEvents = 0;
  auto flushSlice = [&] {
    if (sliceEvents == 0) return;
    json += ']';
    JSStringRef text = makeJSString(json);
    JSValueRef arg = JSValueMakeFromJSONString(ctx, text);
    JSStringRelease(text);
    if (arg && !invalidated_) impl_->call(impl_->emitFn, 1, &arg);
    json.clear();
    sliceEvents = 0;
  };
  auto holdsLargeString = [&](const Value& body) {
    for (const auto& [key, value] : body.asObject())
      if (value.isString() && value.asString().size() >= kLargeString) return true;
    return false;
  };
  for (const auto& [name, body] : batch) {
    if (invalidated_) return;
    if (holdsLargeString(body)) {
      flushSlice();
      JSValueRef pair[2] = {makeJSStringValue(ctx, name), nullptr};
      pair[1] = valueToJS(ctx, body);
      JSValueRef one = JSObjectMakeArray(ctx, 2, pair, nullptr);
      JSValueRef arg = JSObjectMakeArray(ctx, 1, &one, nullptr);
      impl_->call(impl_->emitFn, 1, &arg);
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

void JSRuntime::invalidate() { invalidated_ = true; }

}  // namespace rn
