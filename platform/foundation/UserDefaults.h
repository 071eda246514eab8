#pragma once
// User defaults: the application's own domain, persisted as JSON in
// defaultsDirectory()/defaults.json, and a read-only global domain read from
// defaultsDirectory()/global.json (the system-wide settings the host reads,
// such as "AppleActionOnDoubleClick"). Reads look in the application's domain
// first, then in the global one. Thread-safe.
//
// A defaults.json that cannot be read (permission, not a regular file) is
// never written over: changes stay in memory. One that reads but does not
// parse is set aside as defaults.json.unreadable-<UTC time> before the first
// write, so no saved value is lost to an empty domain. A write that fails
// (a full disk, a read-only folder) keeps the change in memory and logs the
// file and the reason once, until a write succeeds or the reason changes.
// A start removes the temporary files of writes that a killed run left behind.
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace foundation {

class UserDefaults {
 public:
  static UserDefaults& standard();

  Value objectForKey(const std::string& key) const;  // undefined when absent
  bool hasObjectForKey(const std::string& key) const { return !objectForKey(key).isUndefined(); }
  std::optional<std::string> stringForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  int64_t integerForKey(const std::string& key) const;

  void set(const std::string& key, Value value);
  void remove(const std::string& key);

  // Reads both domains again from disk (after a test changes the folders).
  void reload();
  // Sets a value in the global domain, in memory only. For tests.
  void setGlobalForTesting(const std::string& key, Value value);

 private:
  UserDefaults();
  // What the last load found at defaults.json.
  enum class FileState { Missing, Parsed, Unparsable, Unreadable };
  static FileState loadObject(const std::string& path, Object& into, std::string& why);
  void loadLocked();
  void persistLocked();
  mutable std::mutex mutex_;
  FileState appFile_ = FileState::Missing;
  std::string writeFailure_;  // the reason last logged for a failed write; empty after a success
  Object app_;
  Object global_;
  std::optional<std::string> dir_;
};

}  // namespace foundation
