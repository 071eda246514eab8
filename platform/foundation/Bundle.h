#pragma once
// The application bundle: a folder holding Info.json and Resources/.
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace foundation {

class Bundle {
 public:
  static Bundle& main();
  // Points the main bundle at `dir`; answers false with `error` when Info.json
  // is missing or is not a JSON object.
  bool load(const std::string& dir, std::string* error = nullptr);

  const std::string& bundlePath() const { return path_; }
  const Value& infoDictionary() const { return info_; }
  std::string objectForInfoDictionaryKey(const std::string& key) const;
  std::string bundleIdentifier() const;
  // Resources/<name>.<type> when that file exists.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;

 private:
  std::string path_;
  Value info_ = Value::object();
};

}  // namespace foundation
