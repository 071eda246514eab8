/*
 * Keeps a process-wide registry of native module classes behind one mutex. Registration merges in
 * any method records queued earlier under the same JavaScript name. Lookups return pointers to the
 * stored classes. The file also checks call arguments against declared types and wraps promise
 * callbacks so only the first settlement counts.
 */
#include "reactnative/RCTBridgeModule.h"

#include <atomic>
#include <mutex>

namespace rn {

RCTBridgeModule::~RCTBridgeModule() = default;

// The heap pointer is never deleted, so the queue outlives static destruction. A function-local
// static is initialised once, even with concurrent first calls.
dispatch::QueuePtr RCTSharedModuleQueue() {
  static auto* queue = new dispatch::QueuePtr(dispatch::createSerialQueue("com.marquell.modules"));
  return *queue;
}

// Linear search: with duplicate JavaScript names, the first record wins.
const RCTMethodInfo* RCTModuleClass::method(const std::string& jsMethodName) const {
  for (const auto& m : methods)
    if (m.jsName == jsMethodName) return &m;
  return nullptr;
}

namespace {
struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<RCTModuleClass>> classes;
  // Methods added for a JavaScript name whose class has not registered yet.
  std::vector<std::pair<std::string, std::vector<RCTMethodInfo>>> pendingMethods;
};
// Kept on the heap and never freed, so static initialisers in any translation unit can register,
// in any order, whenever they run.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

const char* kindName(ArgKind kind) {
  switch (kind) {
    case ArgKind::String: return "string";
    case ArgKind::Number: return "number";
    case ArgKind::Bool: return "boolean";
    case ArgKind::Object: return "object";
    case ArgKind::Array: return "array";
    case ArgKind::Any: return "any";
  }
  return "?";
}

bool matches(const ArgSpec& spec, const Value& v) {
  // Null or undefined is judged before the kind. So RCTArg<Value> (Any, nullable) accepts
  // everything, while a non-nullable Any rejects null.
  if (v.isNullish()) return spec.nullable;
  switch (spec.kind) {
    case ArgKind::String: return v.isString();
    case ArgKind::Number: return v.isNumber();
    case ArgKind::Bool: return v.isBool();
    case ArgKind::Object: return v.isObject();
    case ArgKind::Array: return v.isArray();
    case ArgKind::Any: return true;
  }
  return false;
}
}  // namespace

// Queued records are appended after the class's own methods, in the order they were queued. A
// second class with the same name is kept too, but RCTFindModuleClass returns the first.
void RCTRegisterModule(RCTModuleClass moduleClass) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::erase_if(r.pendingMethods, [&](auto& pending) {
    if (pending.first != moduleClass.jsName()) return false;
    for (auto& m : pending.second) moduleClass.methods.push_back(std::move(m));
    return true;
  });
  r.classes.push_back(std::make_unique<RCTModuleClass>(std::move(moduleClass)));
}

// Only the first class with a matching name receives the methods. With no match yet, they wait in
// pendingMethods.
void RCTAddModuleMethods(const std::string& jsName, std::vector<RCTMethodInfo> methods) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto& c : r.classes) {
    if (c->jsName() != jsName) continue;
    for (auto& m : methods) c->methods.push_back(std::move(m));
    return;
  }
  r.pendingMethods.emplace_back(jsName, std::move(methods));
}

std::vector<const RCTModuleClass*> RCTGetModuleClasses() {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<const RCTModuleClass*> out;
  // The pointers stay valid as the vector grows, because each class lives in its own unique_ptr.
  for (const auto& c : r.classes) out.push_back(c.get());
  return out;
}

const RCTModuleClass* RCTFindModuleClass(const std::string& jsName) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& c : r.classes)
    if (c->jsName() == jsName) return c.get();
  return nullptr;
}

std::optional<std::string> RCTCheckArguments(const std::string& moduleName, const RCTMethodInfo& method,
                                             const std::vector<Value>& args) {
  std::string where = moduleName + "." + method.jsName;
  // The count is checked before any types. For example, two declared arguments and one given
  // yields "Mod.m(): expected 2 arguments, got 1".
  if (args.size() != method.args.size()) {
    return where + "(): expected " + std::to_string(method.args.size()) + " argument" +
           (method.args.size() == 1 ? "" : "s") + ", got " + std::to_string(args.size());
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const ArgSpec& spec = method.args[i];
    // Only the first mismatching argument is reported, with its zero-based index.
    if (!matches(spec, args[i])) {
      return where + "(): argument " + std::to_string(i) + " must be " + (spec.nullable ? "null or " : "") + "a " +
             kindName(spec.kind) + ", got " + Value::typeName(args[i].type());
    }
  }
  return std::nullopt;
}

std::pair<RCTPromiseResolveBlock, RCTPromiseRejectBlock> RCTSettleOnce(RCTPromiseResolveBlock resolve,
                                                                       RCTPromiseRejectBlock reject) {
  // A single atomic flag is shared by both wrappers. exchange returns the previous value, so
  // exactly one call, from any thread, gets through. A null inner callback still uses up the
  // settlement.
  auto settled = std::make_shared<std::atomic<bool>>(false);
  RCTPromiseResolveBlock r = [settled, resolve = std::move(resolve)](const Value& value) {
    if (settled->exchange(true)) return;
    if (resolve) resolve(value);
  };
  RCTPromiseRejectBlock j = [settled, reject = std::move(reject)](const std::string& code, const std::string& message,
                                                                  const std::optional<Error>& error) {
    if (settled->exchange(true)) return;
    if (reject) reject(code, message, error);
  };
  return {std::move(r), std::move(j)};
}

}  // namespace rn
