// The native functions of `__mq`, which the prelude builds the JavaScript
// environment on. Each is reachable from any script (globalThis.__mq), so
// each checks its arguments: a value it cannot read is a TypeError, never a
// crash.
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/foundation/Base64.h"
#include "reactnative/JSConvert.h"
#include "reactnative/JSRuntimeImpl.h"
#include "reactnative/RCTModuleRegistry.h"

namespace rn {

namespace {

using Impl = JSRuntime::Impl;

// Argument `i` as a JavaScript string (missing: "undefined"); null with
// `*exception` set when its conversion throws (a Symbol, a throwing toString).
JSStringRef argJSString(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i, JSValueRef* exception) {
  // A missing argument reads as the text "undefined", the same thing String(undefined) gives in
  // JavaScript, so callers never need to check argc first.
  if (i >= argc) return JSStringCreateWithUTF8CString("undefined");
  JSValueRef thrown = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, argv[i], &thrown);
  if (!s) {
    if (exception) *exception = thrown ? thrown : nullptr;
    // A failed conversion always leaves an exception for the caller: the one JavaScript threw, or
    // a new TypeError when it threw nothing.
    if (exception && !*exception) throwTypeError(ctx, "argument cannot be read as a string", exception);
    return nullptr;
  }
  return s;
}

// Converts through argJSString and releases the JSStringRef once its UTF-8 copy is made; nullopt
// means `*exception` has already been set.
std::optional<std::string> argString(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i,
                                     JSValueRef* exception) {
  JSStringRef s = argJSString(ctx, argc, argv, i, exception);
  if (!s) return std::nullopt;
  std::string out = jsStringToUtf8(s);
  JSStringRelease(s);
  return out;
}

// The level is read before the text, so a level that throws stops the call before the text is
// read. Only "warn" and "error" go to standard error; every other level, including unknown ones,
// goes to standard output.
JSValueRef log(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef* exception) {
  auto level = argString(ctx, argc, argv, 0, exception);
  if (!level) return JSValueMakeUndefined(ctx);
  auto text = argString(ctx, argc, argv, 1, exception);
  if (!text) return JSValueMakeUndefined(ctx);
  bool err = *level == "warn" || *level == "error";
  writeConsole(err ? STDERR_FILENO : STDOUT_FILENO, *text);
  return JSValueMakeUndefined(ctx);
}

// View managers are left out; the names come in the order RCTGetModuleClasses gives, one per
// registered class.
JSValueRef moduleNames(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  foundation::Value::Array names;
  for (const RCTModuleClass* cls : RCTGetModuleClasses())
    if (!cls->isViewManager) names.push_back(cls->jsName());
  return valueToJS(ctx, foundation::Value(std::move(names)));
}

JSValueRef module(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                  JSValueRef* exception) {
  Impl* self = Impl::from(ctx);
  auto rt = self->runtime.lock();
  // The name is read before the runtime is checked, so an unreadable name is a TypeError even when
  // the runtime is gone.
  auto name = argString(ctx, argc, argv, 0, exception);
  if (!name) return JSValueMakeUndefined(ctx);
  const RCTModuleClass* cls = RCTFindModuleClass(*name);
  // Null covers an unknown name, a runtime already gone and, just below, a module with no
  // instance; the prelude's buildModule then answers undefined.
  if (!rt || !cls) return JSValueMakeNull(ctx);
  auto instance = rt->modules().moduleForName(*name);
  if (!instance) return JSValueMakeNull(ctx);
  foundation::Value::Array methods;
  for (const auto& m : cls->methods)
    methods.push_back(foundation::Value::array({m.jsName, m.isPromise, static_cast<double>(m.args.size())}));
  foundation::Value constants = instance->constantsToExport();
  foundation::Value info =
      foundation::Value::object({{"methods", foundation::Value(std::move(methods))}, {"constants", constants}});
  return valueToJS(ctx, info);
}

// A pending promise's JavaScript callbacks, protected until it is settled or dropped.
struct PendingPromise {
  std::weak_ptr<JSRuntime> runtime;
  JSGlobalContextRef ctx;
  JSObjectRef resolve;
  JSObjectRef reject;
  // The unprotect is queued to the JS queue because the last reference may drop on whatever thread
  // settled the promise; the three handles are copied because the object is gone by the time the
  // task runs.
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

constexpr const char* kResultTooLongCode = "E_RESULT_TOO_LONG";
constexpr const char* kResultTooLongMessage = "The result is too long for a JavaScript string";

// Settlements enter the ordered channel at once, on the thread that settles.
std::pair<RCTPromiseResolveBlock, RCTPromiseRejectBlock> promiseBlocks(const std::shared_ptr<JSRuntime>& rt,
                                                                       std::shared_ptr<PendingPromise> pending) {
  // The blocks hold the runtime weakly, so a pending promise never keeps the runtime alive; a
  // settlement after it is gone does nothing.
  std::weak_ptr<JSRuntime> weakRt = rt;
  RCTPromiseResolveBlock resolve = [pending, weakRt](const foundation::Value& result) {
    auto rt = weakRt.lock();
    if (!rt) return;
    // The posted task holds `pending`, so both callbacks stay protected until it has run. The
    // result is converted there, on the JS thread, not on the settling thread.
    rt->channel().post([pending, weakRt, result] {
      auto rt = weakRt.lock();
      if (!rt) return;
      JSContextRef c = pending->ctx;
      JSValueRef arg = valueToJS(c, result);
      if (!arg) {
        // A result JavaScript cannot hold (a string past its length limit)
        // rejects instead of ending the process.
        JSValueRef args[3] = {makeJSStringValue(c, kResultTooLongCode), makeJSStringValue(c, kResultTooLongMessage),
                              JSValueMakeUndefined(c)};
        // The three arguments match the prelude's rejecter(code, message, nativeError), so this
        // surfaces as an Error whose code is E_RESULT_TOO_LONG.
        rt->impl().call(pending->reject, 3, args);
        return;
      }
      rt->impl().call(pending->resolve, 1, &arg);
    });
  };
  RCTPromiseRejectBlock reject = [pending, weakRt](const std::string& code, const std::string& message,
                                                   const std::optional<foundation::Error>& error) {
    auto rt = weakRt.lock();
    if (!rt) return;
    rt->channel().post([pending, weakRt, code, message, error] {
      auto rt = weakRt.lock();
      if (!rt) return;
      JSContextRef c = pending->ctx;
      JSValueRef args[3] = {makeJSStringValue(c, code), makeJSStringValue(c, message), JSValueMakeUndefined(c)};
      // A native error crosses as nativeError {domain, code, message}; without one the third
      // argument stays undefined.
      if (error) {
        args[2] = valueToJS(c, foundation::Value::object({{"domain", error->domain},
                                                           {"code", static_cast<double>(error->code)},
                                                           {"message", error->description}}));
      }
      // Any argument valueToJS or makeJSStringValue could not build (a text past the length limit)
      // is replaced, so call never receives a null argument.
      for (JSValueRef& arg : args)
        if (!arg) arg = makeJSStringValue(c, kResultTooLongMessage);
      rt->impl().call(pending->reject, 3, args);
    });
  };
  return {std::move(resolve), std::move(reject)};
}

// The arguments of a module call, each converted on its own: a value that
// cannot cross (nested too deep, cyclic, too many values, a function, a
// Symbol, a BigInt, one whose reading throws) is a TypeError naming the
// argument, and nothing is called.
bool convertArguments(JSContextRef ctx, JSValueRef list, const std::string& where, std::vector<foundation::Value>& args,
                      RCTArgumentFlags& noUtf8Form, JSValueRef* exception) {
  if (!JSValueIsArray(ctx, list)) {
    throwTypeError(ctx, where + "the arguments are not a list", exception);
    return false;
  }
  // The IsArray check above guarantees an object here.
  JSObjectRef array = JSValueToObject(ctx, list, nullptr);
  JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
  double length = JSValueToNumber(ctx, JSObjectGetProperty(ctx, array, lengthName, nullptr), nullptr);
  JSStringRelease(lengthName);
  // More arguments than any method takes are refused by the count check; a
  // few past it are converted only to be counted.
  constexpr double kMaxArguments = 64;
  // Written as a negation so that a NaN length, for which both comparisons are false, is refused
  // as well; a length of 65 is refused too.
  if (!(length >= 0 && length <= kMaxArguments)) {
    throwTypeError(ctx, where + "too many arguments", exception);
    return false;
  }
  size_t n = static_cast<size_t>(length);
  args.reserve(n);
  // One flag per argument, all false until each argument has been converted.
  noUtf8Form.assign(n, false);
  for (size_t i = 0; i < n; ++i) {
    JSValueRef thrown = nullptr;
    // Reading an index can throw (an accessor or a Proxy trap); that argument is then Unreadable
    // and jsToValue is never called on it.
    JSValueRef item = JSObjectGetPropertyAtIndex(ctx, array, static_cast<unsigned>(i), &thrown);
    JSConversion conversion;
    foundation::Value value = thrown ? foundation::Value() : jsToValue(ctx, item, conversion);
    if (thrown) conversion.failure = JSConversion::Failure::Unreadable;
    if (!conversion.ok()) {
      // For example "Mod.m(): argument 2 is nested deeper than 64 levels", with where supplying
      // the "Mod.m(): " prefix.
      throwTypeError(ctx, where + "argument " + std::to_string(i) + " " + conversion.describe(), exception);
      return false;
    }
    // Set only when the argument is itself a string; a lossy string nested inside an object or
    // array leaves the flag false.
    noUtf8Form[i] = value.isString() && conversion.lossyString;
    args.push_back(std::move(value));
  }
  return true;
}

JSValueRef callMethod(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                JSValueRef* exception) {
  Impl* self = Impl::from(ctx);
  auto rt = self->runtime.lock();
  // With the runtime gone, nothing is read and nothing is thrown.
  if (!rt) return JSValueMakeUndefined(ctx);
  auto moduleName = argString(ctx, argc, argv, 0, exception);
  if (!moduleName) return JSValueMakeUndefined(ctx);
  auto methodName = argString(ctx, argc, argv, 1, exception);
  if (!methodName) return JSValueMakeUndefined(ctx);
  std::vector<foundation::Value> args;
  RCTArgumentFlags noUtf8Form;
  // Called with only a module and a method name, the method is invoked with no arguments and empty
  // flags.
  if (argc > 2) {
    std::string where = *moduleName + "." + *methodName + "(): ";
    if (!convertArguments(ctx, argv[2], where, args, noUtf8Form, exception)) return JSValueMakeUndefined(ctx);
  }
  RCTPromiseResolveBlock resolve;
  RCTPromiseRejectBlock reject;
  // A promise is made only when both argv[3] and argv[4] are objects; otherwise resolve and reject
  // stay empty and the call is fire-and-forget.
  if (argc > 4 && JSValueIsObject(ctx, argv[3]) && JSValueIsObject(ctx, argv[4])) {
    auto pending = std::make_shared<PendingPromise>();
    pending->runtime = rt;
    pending->ctx = self->ctx;
    pending->resolve = JSValueToObject(ctx, argv[3], nullptr);
    pending->reject = JSValueToObject(ctx, argv[4], nullptr);
    // Protected so the garbage collector keeps both callbacks while only native code holds them;
    // PendingPromise's destructor undoes this.
    JSValueProtect(ctx, pending->resolve);
    JSValueProtect(ctx, pending->reject);
    std::tie(resolve, reject) = promiseBlocks(rt, std::move(pending));
  }
  // invoke answers a message when it refuses the call; that message is thrown as a TypeError.
  if (auto typeError = rt->modules().invoke(*moduleName, *methodName, std::move(args), std::move(resolve),
                                            std::move(reject), std::move(noUtf8Form))) {
    return throwTypeError(ctx, *typeError, exception);
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef setTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                    JSValueRef* exception) {
  Impl* self = Impl::from(ctx);
  auto rt = self->runtime.lock();
  // Fewer than two arguments schedule nothing and throw nothing.
  if (!rt || argc < 2) return JSValueMakeUndefined(ctx);
  JSValueRef thrown = nullptr;
  double id = JSValueToNumber(ctx, argv[0], &thrown);
  // Delays beyond 2^31 - 1 ms (about 24.8 days) are clamped, as browsers do.
  double ms = thrown ? 0 : JSValueToNumber(ctx, argv[1], &thrown);
  if (thrown) {
    *exception = thrown;
    return JSValueMakeUndefined(ctx);
  }
  // A NaN or negative delay becomes 0, since !(ms >= 0) holds for both.
  if (!(ms >= 0)) ms = 0;
  if (ms > 2147483647.0) ms = 2147483647.0;
  std::weak_ptr<JSRuntime> weakRt = rt;
  // A due timer joins the channel behind whatever was made before it.
  dispatch::after(rt->jsQueue(), std::chrono::nanoseconds(static_cast<int64_t>(ms * 1e6)), [weakRt, id] {
    auto rt = weakRt.lock();
    if (!rt) return;
    // The runtime is locked twice because it may be destroyed between the timer firing and the
    // channel running the task.
    rt->channel().post([weakRt, id] {
      auto rt = weakRt.lock();
      if (!rt) return;
      // Only the id is passed back; the prelude's __mqFireTimer ignores ids that were cleared and
      // schedules repeating ones again.
      JSValueRef arg = JSValueMakeNumber(rt->impl().ctx, id);
      rt->impl().call(rt->impl().fireTimerFn, 1, &arg);
    });
  });
  return JSValueMakeUndefined(ctx);
}

// atob/btoa work on "binary strings": one character per byte.
JSValueRef btoa(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                JSValueRef* exception) {
  // The string is read as UTF-16 units rather than through argString, because each unit must stay
  // one byte and a UTF-8 copy would not preserve that.
  JSStringRef s = argJSString(ctx, argc, argv, 0, exception);
  if (!s) return JSValueMakeUndefined(ctx);
  const JSChar* chars = JSStringGetCharactersPtr(s);
  size_t n = JSStringGetLength(s);
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) {
    // Any unit above 0xFF is refused, for example "€" (U+20AC); the string is released on this
    // path and on the normal path alike.
    if (chars[i] > 0xFF) {
      JSStringRelease(s);
      return throwTypeError(ctx, "btoa: the string contains characters outside of the Latin1 range", exception);
    }
    bytes[i] = static_cast<uint8_t>(chars[i]);
  }
  JSStringRelease(s);
  JSValueRef out = makeJSStringValue(ctx, foundation::base64Encode(bytes));
  // The encoding is about 4/3 the length of the input, so a long input can pass its own checks and
  // still produce text too long for a string.
  if (!out) return throwTypeError(ctx, "btoa: the result is too long for a string", exception);
  return out;
}

JSValueRef atob(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                JSValueRef* exception) {
  auto text = argString(ctx, argc, argv, 0, exception);
  if (!text) return JSValueMakeUndefined(ctx);
  // Browsers drop ASCII white space and accept missing padding.
  std::string cleaned;
  // Only these five ASCII white space characters are dropped; any other character is left for the
  // decoder to judge.
  for (char c : *text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') cleaned += c;
  // Missing padding is restored from the length, for example "YQ" becomes "YQ==", which decodes to
  // the byte 0x61 ("a").
  if (cleaned.size() % 4 == 2) cleaned += "==";
  else if (cleaned.size() % 4 == 3) cleaned += "=";
  auto bytes = foundation::base64Decode(cleaned);
  if (!bytes) return throwTypeError(ctx, "atob: the string to be decoded is not correctly encoded", exception);
  // Each decoded byte becomes one UTF-16 unit from 0 to 255, the binary string that atob returns.
  std::vector<JSChar> chars(bytes->begin(), bytes->end());
  JSStringRef s = JSStringCreateWithCharacters(chars.data(), chars.size());
  JSValueRef v = JSValueMakeString(ctx, s);
  JSStringRelease(s);
  return v;
}

// The JavaScript name of the function is the same as its property name; with no attributes, the
// property stays writable, enumerable and deletable.
void setFunction(JSContextRef ctx, JSObjectRef target, const char* name, JSObjectCallAsFunctionCallback fn) {
  JSStringRef s = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, target, s, JSObjectMakeFunctionWithCallback(ctx, s, fn), kJSPropertyAttributeNone,
                      nullptr);
  JSStringRelease(s);
}

}  // namespace

// Installs seven functions under the names the prelude calls through mq: log, moduleNames, module,
// call, setTimer, btoa and atob.
void JSRuntime::Impl::installNativeFunctions(JSObjectRef mq) {
  setFunction(ctx, mq, "log", &log);
  setFunction(ctx, mq, "moduleNames", &moduleNames);
  setFunction(ctx, mq, "module", &module);
  setFunction(ctx, mq, "call", &callMethod);
  setFunction(ctx, mq, "setTimer", &setTimer);
  setFunction(ctx, mq, "btoa", &btoa);
  setFunction(ctx, mq, "atob", &atob);
}

}  // namespace rn
