#include "platform/system/MimeApps.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/Paths.h"
#include "platform/system/DesktopEntry.h"

namespace sys {

namespace {

std::vector<std::string> splitList(const std::string& value, char separator) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t end = value.find(separator, pos);
    if (end == std::string::npos) end = value.size();
    if (end > pos) out.push_back(value.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::vector<std::string> envDirs(const char* name, const char* fallback) {
  const char* value = getenv(name);
  std::vector<std::string> out;
  for (const auto& d : splitList(value && *value ? value : fallback, ':')) {
    if (!d.empty() && d[0] == '/') out.push_back(d);
  }
  return out;
}

std::optional<std::string> dataHome() { return foundation::xdgDataHome(); }

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Folders whose mimeapps.list count, in xdg-mime's order.
std::vector<std::string> mimeappsFolders() {
  std::vector<std::string> folders;
  if (auto config = foundation::xdgConfigHome()) folders.push_back(*config);
  for (const auto& d : envDirs("XDG_CONFIG_DIRS", "/etc/xdg")) folders.push_back(d);
  if (auto apps = userApplicationsDirectory()) folders.push_back(*apps);
  for (const auto& d : envDirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) folders.push_back(d + "/applications");
  return folders;
}

std::vector<std::string> applicationsFolders() {
  std::vector<std::string> folders;
  if (auto apps = userApplicationsDirectory()) folders.push_back(*apps);
  for (const auto& d : envDirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) folders.push_back(d + "/applications");
  return folders;
}

std::vector<std::string> currentDesktops() {
  std::vector<std::string> out;
  const char* value = getenv("XDG_CURRENT_DESKTOP");
  if (!value) return out;
  for (auto d : splitList(value, ':')) {
    for (auto& c : d) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(d);
  }
  return out;
}

// The first installed entry of `mimeType` in `[group]` of the list at `path`.
std::optional<std::string> installedEntryIn(const std::string& path, const std::string& group,
                                            const std::string& mimeType) {
  auto text = foundation::readFile(path);
  if (!text) return std::nullopt;
  auto value = keyFileValue(*text, group, mimeType);
  if (!value) return std::nullopt;
  for (const auto& id : splitList(*value, ';')) {
    if (isValidDesktopId(id) && desktopEntryPath(id)) return id;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> userApplicationsDirectory() {
  if (auto data = dataHome()) return foundation::joinPath(*data, "applications");
  return std::nullopt;
}

std::optional<std::string> desktopEntryPath(const std::string& desktopId) {
  if (!isValidDesktopId(desktopId)) return std::nullopt;
  for (const auto& folder : applicationsFolders()) {
    std::string path = foundation::joinPath(folder, desktopId);
    if (isRegularFile(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> defaultApplicationForMimeType(const std::string& mimeType) {
  auto desktops = currentDesktops();
  for (const auto& folder : mimeappsFolders()) {
    for (const auto& desktop : desktops) {
      if (auto id = installedEntryIn(foundation::joinPath(folder, desktop + "-mimeapps.list"), "Default Applications",
                                     mimeType))
        return id;
    }
    if (auto id = installedEntryIn(foundation::joinPath(folder, "mimeapps.list"), "Default Applications", mimeType))
      return id;
  }
  for (const auto& folder : applicationsFolders()) {
    if (auto id = installedEntryIn(foundation::joinPath(folder, "defaults.list"), "Default Applications", mimeType))
      return id;
    if (auto id = installedEntryIn(foundation::joinPath(folder, "mimeinfo.cache"), "MIME Cache", mimeType)) return id;
  }
  return std::nullopt;
}

bool setDefaultApplicationForMimeType(const std::string& mimeType, const std::string& desktopId, std::string* error) {
  if (!isValidDesktopId(desktopId) || mimeType.find_first_of("=\n\r[]") != std::string::npos) {
    if (error) *error = "Not a valid desktop entry or type";
    return false;
  }
  auto config = foundation::xdgConfigHome();
  if (!config) {
    if (error) *error = "No configuration folder (neither XDG_CONFIG_HOME nor a home folder is set)";
    return false;
  }
  std::string path = foundation::joinPath(*config, "mimeapps.list");
  std::string old;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    auto text = S_ISREG(st.st_mode) ? foundation::readFile(path) : std::nullopt;
    if (!text) {
      if (error) *error = "Could not read " + path;
      return false;
    }
    old = *text;
  }

  // The same edit as xdg-mime's: inside [Default Applications] the line for
  // the type is replaced (or added before the next group); blank lines are
  // carried along; a missing group is added at the end.
  const std::string prefix = mimeType + "=";
  std::string out;
  bool inDefaults = false, found = false;
  int blanks = 0;
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < old.size();) {
    size_t end = old.find('\n', pos);
    if (end == std::string::npos) end = old.size();
    lines.push_back(old.substr(pos, end - pos));
    pos = end + 1;
  }
  for (auto line : lines) {
    bool suppress = false;
    if (line.rfind("[Default Applications]", 0) == 0) {
      inDefaults = true;
    } else if (line.rfind("[", 0) == 0) {
      if (inDefaults && !found) {
        out += prefix + desktopId + "\n";
        found = true;
      }
      inDefaults = false;
    } else if (line.empty()) {
      ++blanks;
      suppress = true;
    } else if (inDefaults && line.rfind(prefix, 0) == 0) {
      line = prefix + desktopId;
      found = true;
    }
    if (!suppress) {
      for (; blanks > 0; --blanks) out += "\n";
      out += line + "\n";
    }
  }
  if (!found) {
    if (!inDefaults) out += "[Default Applications]\n";
    out += prefix + desktopId + "\n";
  }
  for (; blanks > 0; --blanks) out += "\n";

  if (!foundation::createDirectories(*config) || !foundation::writeFileAtomically(path, out, 0644)) {
    if (error) *error = "Could not write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::optional<std::string> mimeTypeForURLScheme(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  std::string lower;
  for (unsigned char c : scheme) {
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    lower += static_cast<char>(std::tolower(c));
  }
  return "x-scheme-handler/" + lower;
}

}  // namespace sys
