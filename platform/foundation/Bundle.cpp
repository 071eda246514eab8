/*
 * Loads the main bundle's description from Info.json in a directory and answers its keys, the
 * bundle identifier and paths of files under Resources; the bundle is created once and never
 * destroyed.
 */
#include "platform/foundation/Bundle.h"

#include <sys/stat.h>

#include "platform/foundation/Paths.h"

namespace foundation {

Bundle& Bundle::main() {
  static auto* bundle = new Bundle;
  return *bundle;
}

bool Bundle::load(const std::string& dir, std::string* error) {
  auto text = readFile(joinPath(dir, "Info.json"));
  if (!text) {
    if (error) *error = "cannot read " + joinPath(dir, "Info.json");
    return false;
  }
  std::string parseError;
  auto info = Value::fromJson(*text, &parseError);
  if (!info || !info->isObject()) {
    if (error) *error = joinPath(dir, "Info.json") + " is not a JSON object" + (parseError.empty() ? "" : ": " + parseError);
    return false;
  }
  // Set only after the file reads and parses as an object, so a failed load keeps any earlier
  // state.
  path_ = dir;
  info_ = std::move(*info);
  return true;
}

std::string Bundle::objectForInfoDictionaryKey(const std::string& key) const { return info_[key].asString(); }

std::string Bundle::bundleIdentifier() const {
  std::string id = info_["CFBundleIdentifier"].asString();
  // An empty identifier falls back to a fixed default.
  return id.empty() ? "com.marquell.app" : id;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
  if (path_.empty()) return std::nullopt;
  // Example: name "icon" and type "png" give dir/Resources/icon.png, returned only if it is a
  // regular file.
  std::string p = joinPath(joinPath(path_, "Resources"), type.empty() ? name : name + "." + type);
  struct stat st;
  if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
  return std::nullopt;
}

}  // namespace foundation
