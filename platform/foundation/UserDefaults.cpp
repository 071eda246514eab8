/*
 * Keeps two JSON objects in memory: the application domain from defaults.json and the global
 * domain from global.json, both loaded from the defaults directory. Reads look in the application
 * domain and then the global one, all under one mutex, and each change rewrites defaults.json.
 * appFile_ records what the last load found and decides whether persistLocked may write:
 * Unreadable never writes, Unparsable sets the old file aside first, and a successful write moves
 * it to Parsed. writeFailure_ holds back repeat log lines while failures share one reason.
 */
#include "platform/foundation/UserDefaults.h"

#include <cerrno>
#include <cstring>

#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"

namespace foundation {

UserDefaults& UserDefaults::standard() {
  // The heap singleton is never destroyed, so calls made during static destruction still find it.
  static auto* defaults = new UserDefaults;
  return *defaults;
}

UserDefaults::FileState UserDefaults::loadObject(const std::string& path, Object& into, std::string& why) {
  std::string text;
  int error = 0;
  switch (readRegularFile(path, text, &error)) {
    case RegularFileRead::Ok:
      break;
    case RegularFileRead::Missing:
      return FileState::Missing;
    case RegularFileRead::NotRegular:
      why = "not a regular file";
      return FileState::Unreadable;
    case RegularFileRead::Failed:
      why = std::strerror(error);
      return FileState::Unreadable;
  }
  auto value = Value::fromJson(text);
  // Valid JSON that is not an object, such as "[1]", counts as unparsable, the same as broken
  // text.
  if (!value || !value->isObject()) return FileState::Unparsable;
  into = std::move(value->mutableObject());
  return FileState::Parsed;
}

UserDefaults::UserDefaults() { reload(); }

void UserDefaults::reload() {
  std::lock_guard<std::mutex> lock(mutex_);
  loadLocked();
}

void UserDefaults::loadLocked() {
  // Resets everything first, so a reload that finds no directory leaves both domains empty.
  app_ = Object{};
  global_ = Object{};
  appFile_ = FileState::Missing;
  writeFailure_.clear();
  dir_ = defaultsDirectory();
  // With no directory both domains stay empty and persistLocked writes nothing.
  if (!dir_) return;
  removeLeftoverTemporaryFiles(joinPath(*dir_, "defaults.json"));
  std::string why;
  appFile_ = loadObject(joinPath(*dir_, "defaults.json"), app_, why);
  if (appFile_ == FileState::Unreadable) {
    systemLog("[UserDefaults] " + joinPath(*dir_, "defaults.json") + " cannot be read (" + why +
              "); changes are kept in memory and not saved");
  }
  // The global file's state is ignored: when it is missing or bad, global_ stays as the empty
  // object set above.
  loadObject(joinPath(*dir_, "global.json"), global_, why);
}

void UserDefaults::persistLocked() {
  if (!dir_ || appFile_ == FileState::Unreadable) return;
  std::string path = joinPath(*dir_, "defaults.json");
  if (appFile_ == FileState::Unparsable) {
    // When setting the file aside fails, the state becomes Unreadable, so later changes neither
    // retry the move nor write.
    auto aside = moveAsideUnreadable(path);
    if (!aside) {
      std::string why = std::strerror(errno);
      systemLog("[UserDefaults] " + path + " cannot be parsed nor set aside (" + why +
                "); changes are kept in memory and not saved");
      appFile_ = FileState::Unreadable;
      return;
    }
    systemLog("[UserDefaults] " + path + " cannot be parsed; kept as " + *aside);
    // The old file is gone, so the write below may create a fresh one.
    appFile_ = FileState::Missing;
  }
  if (!createDirectories(*dir_, 0700) || !writeFileAtomically(path, Value(app_).toJson(), 0600)) {
    // One line for a run of failures with the same cause (a full disk fails
    // every change alike); never the value.
    std::string why = std::strerror(errno);
    // The reason is compared as errno's text: ten failures in a row on a full disk log once, and a
    // different error logs again.
    if (why != writeFailure_) {
      systemLog("[UserDefaults] " + path + " could not be written (" + why + "); changes are kept in memory");
      writeFailure_ = why;
    }
    return;
  }
  appFile_ = FileState::Parsed;
  writeFailure_.clear();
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
  // A number becomes its JSON text, so 3 reads as "3" and 2.5 as "2.5".
  if (v.isNumber()) return Value(v.asNumber()).toJson();
  return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.isBool()) return v.asBool();
  if (v.isNumber()) return v.asNumber() != 0;
  if (v.isString()) {
    const std::string& s = v.asString();
    // Only these four spellings count as true; "Yes" and "on" read as false.
    return s == "YES" || s == "yes" || s == "true" || s == "1";
  }
  return false;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.isNumber()) return v.asNumber();
  // strtod reads a leading number, so "12abc" gives 12 and "abc" gives 0.
  if (v.isString()) return std::strtod(v.asString().c_str(), nullptr);
  if (v.isBool()) return v.asBool() ? 1 : 0;
  return 0;
}

// Goes through the double, so "7.9" gives 7, truncated toward zero, and huge values clamp to the
// int64 limits.
int64_t UserDefaults::integerForKey(const std::string& key) const { return Value(doubleForKey(key)).asInt(); }

void UserDefaults::set(const std::string& key, Value value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting undefined removes the key, and the file is rewritten either way.
  if (value.isUndefined()) {
    app_.erase(key);
  } else {
    app_.set(key, std::move(value));
  }
  persistLocked();
}

void UserDefaults::remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The file is rewritten only when a key was actually removed.
  if (app_.erase(key)) persistLocked();
}

// Not persisted, and reload discards it.
void UserDefaults::setGlobalForTesting(const std::string& key, Value value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (value.isUndefined()) {
    global_.erase(key);
  } else {
    global_.set(key, std::move(value));
  }
}

}  // namespace foundation
