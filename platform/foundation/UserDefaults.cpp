#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Paths.h"

namespace foundation {

UserDefaults& UserDefaults::standard() {
  static auto* defaults = new UserDefaults;
  return *defaults;
}

UserDefaults::UserDefaults() { reload(); }

void UserDefaults::reload() {
  std::lock_guard<std::mutex> lock(mutex_);
  loadLocked();
}

void UserDefaults::loadLocked() {
  app_ = Object{};
  global_ = Object{};
  dir_ = defaultsDirectory();
  if (!dir_) return;
  auto load = [](const std::string& path) {
    if (auto text = readFile(path)) {
      if (auto v = Value::fromJson(*text); v && v->isObject()) return v->asObject();
    }
    return Object{};
  };
  app_ = load(joinPath(*dir_, "defaults.json"));
  global_ = load(joinPath(*dir_, "global.json"));
}

void UserDefaults::persistLocked() {
  if (!dir_ || !createDirectories(*dir_, 0700)) return;
  writeFileAtomically(joinPath(*dir_, "defaults.json"), Value(app_).toJson(), 0600);
}

Value UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const Value* v = app_.find(key)) return *v;
  if (const Value* v = global_.find(key)) return *v;
  return Value();
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.isString()) return v.asString();
  if (v.isNumber()) return Value(v.asNumber()).toJson();
  return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.isBool()) return v.asBool();
  if (v.isNumber()) return v.asNumber() != 0;
  if (v.isString()) {
    const std::string& s = v.asString();
    return s == "YES" || s == "yes" || s == "true" || s == "1";
  }
  return false;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.isNumber()) return v.asNumber();
  if (v.isString()) return std::strtod(v.asString().c_str(), nullptr);
  if (v.isBool()) return v.asBool() ? 1 : 0;
  return 0;
}

int64_t UserDefaults::integerForKey(const std::string& key) const { return Value(doubleForKey(key)).asInt(); }

void UserDefaults::set(const std::string& key, Value value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (value.isUndefined()) {
    app_.erase(key);
  } else {
    app_.set(key, std::move(value));
  }
  persistLocked();
}

void UserDefaults::remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (app_.erase(key)) persistLocked();
}

void UserDefaults::setGlobalForTesting(const std::string& key, Value value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (value.isUndefined()) {
    global_.erase(key);
  } else {
    global_.set(key, std::move(value));
  }
}

}  // namespace foundation
