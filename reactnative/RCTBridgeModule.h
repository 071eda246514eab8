#pragma once
// Native modules: registration when a module's translation unit loads, method
// records with argument types, promise callbacks that settle once, queues and
// exported constants.
//
// A module declares itself with a static RCTModuleRegistrar in its .cpp:
//
//   static rn::RCTModuleRegistrar<MarquellTcpModule> registrar{
//       "MarquellTcpModule", /*moduleName*/ "", /*requiresMainQueueSetup*/ false,
//       {rn::RCTMethod("connect", &MarquellTcpModule::connect), ...}};
//
// Method argument types come from the C++ signature: std::string (a string),
// double / int64_t / int (a number, not null), bool, std::optional<...> of those
// (null or undefined allowed), foundation::Object (a dictionary),
// foundation::Array, foundation::Value (anything), RCTUnicodeString (a string
// that tells whether JavaScript's text had a UTF-8 form). A promise method ends
// with RCTPromiseResolveBlock and RCTPromiseRejectBlock.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace rn {

using foundation::Error;
using foundation::Object;
using foundation::Value;

// resolve(Value()) reaches JavaScript as undefined, resolve(Value::null()) as null.
using RCTPromiseResolveBlock = std::function<void(const Value& result)>;
using RCTPromiseRejectBlock =
    std::function<void(const std::string& code, const std::string& message, const std::optional<Error>& error)>;

enum class ArgKind { String, Number, Bool, Object, Array, Any };

// A string argument and whether JavaScript's text had a UTF-8 form: one
// holding a lone surrogate has none, and reads as U+FFFD in `text`, so two
// different texts may read alike. For arguments where that matters (names of
// stored items).
struct RCTUnicodeString {
  std::string text;
  bool hasUtf8Form = true;
};

// Per argument: whether it was a string with no UTF-8 form.
using RCTArgumentFlags = std::vector<bool>;

// The longest string JavaScript can hold, in UTF-16 units (JavaScriptCore's
// limit): what a promise can carry back as one string.
inline constexpr size_t RCTMaxStringLength = 2147483647;

struct ArgSpec {
  ArgKind kind;
  bool nullable;
};

class RCTBridgeModule;

struct RCTMethodInfo {
  std::string jsName;
  std::vector<ArgSpec> args;
  bool isPromise = false;
  // Called with arguments already checked against `args`.
  std::function<void(RCTBridgeModule&, const std::vector<Value>&, const RCTArgumentFlags& noUtf8Form,
                     RCTPromiseResolveBlock, RCTPromiseRejectBlock)>
      invoke;
};

class RCTBridgeModule : public std::enable_shared_from_this<RCTBridgeModule> {
 public:
  virtual ~RCTBridgeModule();
  // The queue the module's methods run on; null: the shared module queue.
  virtual dispatch::QueuePtr methodQueue() { return nullptr; }
  virtual Value constantsToExport() { return Value::object(); }
  // The host's teardown call.
  virtual void invalidate() {}
  // The name JavaScript knows this instance's class by; set when the host makes it.
  const std::string& jsModuleName() const { return jsModuleName_; }
  void setJsModuleName(std::string name) { jsModuleName_ = std::move(name); }

 private:
  std::string jsModuleName_;
};

// The one serial queue shared by every module without a methodQueue.
dispatch::QueuePtr RCTSharedModuleQueue();

struct RCTModuleClass {
  std::string className;
  std::string moduleName;  // declared name; empty: the class name
  bool requiresMainQueueSetup = false;
  bool isEventEmitter = false;
  bool isViewManager = false;
  std::function<std::shared_ptr<RCTBridgeModule>()> create;
  std::vector<RCTMethodInfo> methods;

  const std::string& jsName() const { return moduleName.empty() ? className : moduleName; }
  const RCTMethodInfo* method(const std::string& jsMethodName) const;
};

// Registers a module class; the host makes it known to JavaScript.
void RCTRegisterModule(RCTModuleClass moduleClass);
// Adds method records to the module class that JavaScript knows as `jsName`,
// from another translation unit. Static initialisers run in no set order, so
// records added before the class registers wait and join it when it does.
// Static-initialisation time only: the records must be in place before the
// first call reaches the module.
void RCTAddModuleMethods(const std::string& jsName, std::vector<RCTMethodInfo> methods);
std::vector<const RCTModuleClass*> RCTGetModuleClasses();
const RCTModuleClass* RCTFindModuleClass(const std::string& jsName);

// Checks `args` against `method`'s declared types; answers the TypeError
// message naming module, method and argument, or nothing when they match.
std::optional<std::string> RCTCheckArguments(const std::string& moduleName, const RCTMethodInfo& method,
                                             const std::vector<Value>& args);

// Wraps resolve and reject so that only the first call of either has effect.
std::pair<RCTPromiseResolveBlock, RCTPromiseRejectBlock> RCTSettleOnce(RCTPromiseResolveBlock resolve,
                                                                       RCTPromiseRejectBlock reject);

// ---- argument traits ----

template <typename T>
struct RCTArg;

template <>
struct RCTArg<std::string> {
  static constexpr ArgSpec spec{ArgKind::String, false};
  static std::string from(const Value& v) { return v.asString(); }
};
template <>
struct RCTArg<double> {
  static constexpr ArgSpec spec{ArgKind::Number, false};
  static double from(const Value& v) { return v.asNumber(); }
};
template <>
struct RCTArg<int64_t> {
  static constexpr ArgSpec spec{ArgKind::Number, false};
  static int64_t from(const Value& v) { return v.asInt(); }
};
template <>
struct RCTArg<int> {
  static constexpr ArgSpec spec{ArgKind::Number, false};
  static int from(const Value& v) { return static_cast<int>(v.asInt()); }
};
template <>
struct RCTArg<bool> {
  static constexpr ArgSpec spec{ArgKind::Bool, false};
  static bool from(const Value& v) { return v.asBool(); }
};
template <>
struct RCTArg<Object> {
  static constexpr ArgSpec spec{ArgKind::Object, false};
  static Object from(const Value& v) { return v.asObject(); }
};
template <>
struct RCTArg<foundation::Array> {
  static constexpr ArgSpec spec{ArgKind::Array, false};
  static foundation::Array from(const Value& v) { return v.asArray(); }
};
template <>
struct RCTArg<Value> {
  static constexpr ArgSpec spec{ArgKind::Any, true};
  static Value from(const Value& v) { return v; }
};
template <>
struct RCTArg<RCTUnicodeString> {
  static constexpr ArgSpec spec{ArgKind::String, false};
  static RCTUnicodeString from(const Value& v) { return {v.asString(), true}; }
  static RCTUnicodeString from(const Value& v, bool noUtf8Form) { return {v.asString(), !noUtf8Form}; }
};

// The argument from its value and its flag, for types that take the flag.
template <typename T>
T RCTArgFrom(const Value& v, bool noUtf8Form) {
  if constexpr (requires { RCTArg<T>::from(v, noUtf8Form); }) return RCTArg<T>::from(v, noUtf8Form);
  else return RCTArg<T>::from(v);
}

template <typename T>
struct RCTArg<std::optional<T>> {
  static constexpr ArgSpec spec{RCTArg<T>::spec.kind, true};
  static std::optional<T> from(const Value& v) {
    if (v.isNullish()) return std::nullopt;
    return RCTArg<T>::from(v);
  }
  static std::optional<T> from(const Value& v, bool noUtf8Form) {
    if (v.isNullish()) return std::nullopt;
    return RCTArgFrom<T>(v, noUtf8Form);
  }
};

namespace detail {

template <typename... Args>
struct EndsWithPromise : std::false_type {};
template <typename A, typename B>
struct EndsWithPromise<A, B>
    : std::bool_constant<std::is_same_v<std::decay_t<A>, RCTPromiseResolveBlock> &&
                         std::is_same_v<std::decay_t<B>, RCTPromiseRejectBlock>> {};
template <typename First, typename Second, typename Third, typename... Rest>
struct EndsWithPromise<First, Second, Third, Rest...> : EndsWithPromise<Second, Third, Rest...> {};

inline bool flagAt(const RCTArgumentFlags& flags, size_t i) { return i < flags.size() && flags[i]; }

template <typename M, typename... Args>
struct MethodSignature {};

// One record builder for both forms of method: `call(module, args..., [resolve, reject])`.
template <typename M, typename... Args, typename Call>
RCTMethodInfo makeMethod(std::string jsName, MethodSignature<M, Args...>, Call call) {
  constexpr bool isPromise = EndsWithPromise<Args...>::value;
  constexpr size_t argCount = sizeof...(Args) - (isPromise ? 2 : 0);
  using Tuple = std::tuple<std::decay_t<Args>...>;
  RCTMethodInfo info;
  info.jsName = std::move(jsName);
  info.isPromise = isPromise;
  [&]<size_t... I>(std::index_sequence<I...>) {
    info.args = {RCTArg<std::tuple_element_t<I, Tuple>>::spec...};
  }(std::make_index_sequence<argCount>{});
  info.invoke = [call](RCTBridgeModule& module, const std::vector<Value>& args, const RCTArgumentFlags& noUtf8Form,
                       RCTPromiseResolveBlock resolve, RCTPromiseRejectBlock reject) {
    [&]<size_t... I>(std::index_sequence<I...>) {
      M& m = static_cast<M&>(module);
      if constexpr (isPromise) {
        call(m, RCTArgFrom<std::tuple_element_t<I, Tuple>>(args[I], flagAt(noUtf8Form, I))..., std::move(resolve),
             std::move(reject));
      } else {
        call(m, RCTArgFrom<std::tuple_element_t<I, Tuple>>(args[I], flagAt(noUtf8Form, I))...);
      }
    }(std::make_index_sequence<argCount>{});
  };
  return info;
}

}  // namespace detail

// A method record from a member function; the argument types come from its signature.
template <typename M, typename... Args>
RCTMethodInfo RCTMethod(std::string jsName, void (M::*fn)(Args...)) {
  return detail::makeMethod(std::move(jsName), detail::MethodSignature<M, Args...>{},
                            [fn](M& m, auto&&... a) { (m.*fn)(std::forward<decltype(a)>(a)...); });
}

// A method record from a free function whose first parameter is the module;
// the argument types come from the rest of its signature. For methods that
// one translation unit adds to a module defined in another.
template <typename M, typename... Args>
RCTMethodInfo RCTMethod(std::string jsName, void (*fn)(M&, Args...)) {
  return detail::makeMethod(std::move(jsName), detail::MethodSignature<M, Args...>{}, fn);
}

// Adds methods to a registered (or yet to be registered) module at static
// initialisation:
//   static rn::RCTModuleMethods extra{"DesktopProbe", {rn::RCTMethod("menu", &probeMenu)}};
struct RCTModuleMethods {
  RCTModuleMethods(const std::string& jsName, std::vector<RCTMethodInfo> methods) {
    RCTAddModuleMethods(jsName, std::move(methods));
  }
};

class RCTEventEmitter;
class RCTViewManager;
// Adds the inherited exported methods of event emitters.
void RCTAddEventEmitterMethods(RCTModuleClass& moduleClass);

template <typename M>
struct RCTModuleRegistrar {
  RCTModuleRegistrar(std::string className, std::string moduleName, bool requiresMainQueueSetup,
                     std::vector<RCTMethodInfo> methods = {}) {
    RCTModuleClass c;
    c.className = std::move(className);
    c.moduleName = std::move(moduleName);
    c.requiresMainQueueSetup = requiresMainQueueSetup;
    c.isEventEmitter = std::is_base_of_v<RCTEventEmitter, M>;
    c.isViewManager = std::is_base_of_v<RCTViewManager, M>;
    c.create = [] { return std::static_pointer_cast<RCTBridgeModule>(std::make_shared<M>()); };
    c.methods = std::move(methods);
    if (c.isEventEmitter) RCTAddEventEmitterMethods(c);
    RCTRegisterModule(std::move(c));
  }
};

}  // namespace rn
