/*
 * Runs one JavaScriptCore context on its own thread queue and routes every call into JavaScript
 * through a channel onto that queue. create builds the runtime, its module registry and a channel
 * whose batches go to Impl::deliverEvents, then blocks until install has built the context there.
 * evaluateScript and runApplication post closures that hold only a weak reference, so a closure
 * that runs after the runtime is gone does nothing. The emit methods post events to the same
 * channel. Uncaught exceptions from any of these paths are written to standard error.
 */
#include "reactnative/JSRuntime.h"

#include <unistd.h>

#include "reactnative/JSConvert.h"
#include "reactnative/JSPrelude.h"
#include "reactnative/JSRuntimeImpl.h"
#include "reactnative/RCTModuleRegistry.h"

// Exported by JavaScriptCore, not declared in its public headers.
extern "C" void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx, JSObjectRef function,
                                                            JSValueRef* exception);

namespace rn {

// A single write may take fewer bytes than asked, so this loops: for an 11-byte line where write
// returns 4, the next call sends the remaining 7. A zero or negative return ends the loop, and the
// rest of the line is dropped.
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

// The TypeError constructor is looked up on the context's global object each time. If `exception`
// is null, nothing is thrown and undefined is returned. Otherwise JavaScriptCore throws the new
// object when the native callback returns.
JSValueRef throwTypeError(JSContextRef ctx, const std::string& message, JSValueRef* exception) {
  if (!exception) return JSValueMakeUndefined(ctx);
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSStringRef name = JSStringCreateWithUTF8CString("TypeError");
  JSValueRef ctor = JSObjectGetProperty(ctx, global, name, nullptr);
  JSStringRelease(name);
  JSValueRef arg = makeJSStringValue(ctx, message);
  *exception = JSObjectCallAsConstructor(ctx, JSValueToObject(ctx, ctor, nullptr), 1, &arg, nullptr);
  return JSValueMakeUndefined(ctx);
}

namespace {
// The rejection reason is read from the second argument. With fewer than two arguments,
// "undefined" is described.
JSValueRef unhandledRejection(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                              JSValueRef*) {
  JSValueRef reason = argc > 1 ? argv[1] : JSValueMakeUndefined(ctx);
  writeConsole(STDERR_FILENO, "Unhandled promise rejection: " + describeException(ctx, reason));
  return JSValueMakeUndefined(ctx);
}
}  // namespace

// Returns null when the prelude did not define `name` or defined it as a non-object, and call then
// skips it. The value is protected so the collector keeps it while it is cached in Impl.
JSObjectRef JSRuntime::Impl::globalFunction(const char* name) {
  JSStringRef s = JSStringCreateWithUTF8CString(name);
  JSValueRef v = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), s, nullptr);
  JSStringRelease(s);
  if (!v || !JSValueIsObject(ctx, v)) return nullptr;
  JSObjectRef fn = JSValueToObject(ctx, v, nullptr);
  JSValueProtect(ctx, fn);
  return fn;
}

// The receiver is null and the result is discarded. Only the exception matters here.
void JSRuntime::Impl::call(JSObjectRef fn, size_t argc, const JSValueRef* argv) {
  if (!fn) return;
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(ctx, fn, nullptr, argc, argv, &exception);
  if (exception) reportUncaught(ctx, exception);
}

// The order of these steps matters. The private pointer is set before any native function can
// reach Impl::from. `__mq` exists before the prelude runs so the prelude can use it. The entry
// points are looked up only after the prelude has defined them.
void JSRuntime::Impl::install() {
  JSClassDefinition def = kJSClassDefinitionEmpty;
  def.className = "Global";
  JSClassRef globalClass = JSClassCreate(&def);
  ctx = JSGlobalContextCreate(globalClass);
  JSClassRelease(globalClass);
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  // Impl::from reads this pointer back from the global object inside native callbacks.
  JSObjectSetPrivate(global, this);

  JSObjectRef mq = JSObjectMake(ctx, nullptr, nullptr);
  installNativeFunctions(mq);
  JSStringRef mqName = JSStringCreateWithUTF8CString("__mq");
  // DontEnum keeps `__mq` out of enumerations of the global object.
  JSObjectSetProperty(ctx, global, mqName, mq, kJSPropertyAttributeDontEnum, nullptr);
  JSStringRelease(mqName);

  JSStringRef rejName = JSStringCreateWithUTF8CString("onUnhandledRejection");
  JSObjectRef rejFn = JSObjectMakeFunctionWithCallback(ctx, rejName, &unhandledRejection);
  JSStringRelease(rejName);
  // Unhandled promise rejections are routed to unhandledRejection above.
  JSGlobalContextSetUnhandledRejectionCallback(ctx, rejFn, nullptr);

  JSStringRef source = JSStringCreateWithUTF8CString(kJSPrelude);
  JSStringRef url = JSStringCreateWithUTF8CString("marquell://prelude.js");
  JSValueRef exception = nullptr;
  JSEvaluateScript(ctx, source, nullptr, url, 1, &exception);
  JSStringRelease(source);
  JSStringRelease(url);
  if (exception) reportUncaught(ctx, exception);

  // If the prelude threw, these lookups can find nothing and stay null.
  emitFn = globalFunction("__mqEmit");
  fireTimerFn = globalFunction("__mqFireTimer");
  runAppFn = globalFunction("__mqRunApplication");
  emitColumnsFn = globalFunction("__mqEmitColumns");
}

// The runtime is owned by a shared_ptr before the registry and Impl are given a reference to it.
// The channel callback captures the raw Impl pointer, which lives as long as the runtime's impl_.
// sync blocks the caller until the context exists, so no posted work runs before install.
std::shared_ptr<JSRuntime> JSRuntime::create() {
  auto rt = std::shared_ptr<JSRuntime>(new JSRuntime);
  rt->modules_ = std::make_shared<RCTModuleRegistry>(rt);
  rt->impl_->runtime = rt;
  Impl* impl = rt->impl_.get();
  rt->channel_ = JSChannel::create(rt->jsQueue_, [impl](JSChannel::Items::iterator first,
                                                         JSChannel::Items::iterator last) {
    impl->deliverEvents(first, last);
  });
  rt->jsQueue_->sync([impl] { impl->install(); });
  return rt;
}

JSRuntime::JSRuntime() : jsQueue_(dispatch::createThreadQueue("com.marquell.js")), impl_(std::make_unique<Impl>()) {}

// The runtime lives for the life of the host; the context is left to the process exit.
JSRuntime::~JSRuntime() = default;

// done runs on the JS thread. It receives false when the source could not be made into a
// JavaScript string or the script threw. It is never called if the runtime is gone by then.
void JSRuntime::evaluateScript(std::string source, std::string sourceURL, std::function<void(bool)> done) {
  std::weak_ptr<JSRuntime> weak = shared_from_this();
  channel_->post([weak, source = std::move(source), sourceURL = std::move(sourceURL), done = std::move(done)] {
    auto self = weak.lock();
    if (!self) return;
    JSContextRef ctx = self->impl_->ctx;
    JSStringRef src = makeJSString(source);
    JSStringRef url = makeJSString(sourceURL);
    JSValueRef exception = nullptr;
    if (src && url) JSEvaluateScript(ctx, src, nullptr, url, 1, &exception);
    if (src) JSStringRelease(src);
    if (url) JSStringRelease(url);
    if (exception) reportUncaught(ctx, exception);
    if (done) done(src && exception == nullptr);
  });
}

// JavaScript's entry point receives two arguments: appKey and an object {rootTag, initialProps}.
// Both are copied into the closure because the caller's references may not outlive it.
void JSRuntime::runApplication(const std::string& appKey, const Value& initialProps, int rootTag) {
  std::weak_ptr<JSRuntime> weak = shared_from_this();
  channel_->post([weak, appKey, initialProps, rootTag] {
    auto self = weak.lock();
    if (!self) return;
    JSContextRef ctx = self->impl_->ctx;
    Value params = Value::object({{"rootTag", rootTag}, {"initialProps", initialProps}});
    JSValueRef args[2] = {makeJSStringValue(ctx, appKey), valueToJS(ctx, params)};
    self->impl_->call(self->impl_->runAppFn, 2, args);
  });
}

// Copies the body, then shares the move-based path.
void JSRuntime::emit(const std::string& eventName, const Value& body) { emitMoved(eventName, Value(body)); }

void JSRuntime::emitMoved(const std::string& eventName, Value&& body) {
  channel_->postEvent(eventName, std::move(body));
}

// The flow-control object and byte count travel with the event in the channel.
void JSRuntime::emitCounted(const std::string& eventName, Value&& body, const std::shared_ptr<RCTFlowControl>& flow,
                            int64_t bytes) {
  channel_->postEvent(eventName, std::move(body), flow, bytes);
}

void JSRuntime::emitColumns(const std::string& eventName, RCTEventColumns&& columns,
                            const std::shared_ptr<RCTFlowControl>& flow, int64_t bytes) {
  // A closed channel or an empty batch skips the conversion work entirely.
  if (channel_->isClosed() || columns.empty()) return;
  auto batch = std::make_unique<JSColumnBatch>();
  if (!columnsToJS(columns, *batch)) {
    // Too long for one JavaScript string: the rows go one by one.
    columns.forEachRow([&](Value&& body) { channel_->postEvent(eventName, std::move(body)); });
    return;
  }
  batch->keys = columns.keys();
  channel_->postColumns(eventName, std::move(batch), flow, bytes);
}

// The atomic flag is set before the channel closes, so isInvalidated is true from any thread by
// the time delivery stops.
void JSRuntime::invalidate() {
  invalidated_ = true;
  channel_->close();
}

}  // namespace rn
