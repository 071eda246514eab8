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

constexpr const char* kDefaultsGroup = "Default Applications";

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

// The desktops of XDG_CURRENT_DESKTOP, lower-cased, whose lists are read (and
// written) before mimeapps.list. A name becomes part of a file name, so only
// the names the desktop's own tools accept count (letters, digits, '-' and
// '_'): one such as "../../etc/xdg/gnome" would lead into another folder.
std::vector<std::string> currentDesktops() {
  std::vector<std::string> out;
  const char* value = getenv("XDG_CURRENT_DESKTOP");
  if (!value) return out;
  for (auto d : splitList(value, ':')) {
    bool valid = true;
    for (auto& c : d) {
      auto u = static_cast<unsigned char>(c);
      valid = valid && u < 0x80 && (std::isalnum(u) || c == '-' || c == '_');
      c = static_cast<char>(std::tolower(u));
    }
    if (valid) out.push_back(d);
  }
  return out;
}

// The text of the list at `path`; nothing when it is missing, not a regular
// file or unreadable, as no reader counts such a list.
std::optional<std::string> readList(const std::string& path) {
  std::string text;
  if (foundation::readRegularFile(path, text) != foundation::RegularFileRead::Ok) return std::nullopt;
  return text;
}

// The first installed entry of `mimeType` in `[group]` of the list at `path`.
std::optional<std::string> installedEntryIn(const std::string& path, const std::string& group,
                                            const std::string& mimeType) {
  auto text = readList(path);
  if (!text) return std::nullopt;
  auto value = keyFileValue(*text, group, mimeType);
  if (!value) return std::nullopt;
  for (const auto& id : splitList(*value, ';')) {
    if (isValidDesktopId(id) && desktopEntryPath(id)) return id;
  }
  return std::nullopt;
}

// `text` with `desktopId` as the default for `mimeType`, the same edit as
// xdg-mime's: inside [Default Applications] each line for the type is
// replaced (or one is added before the next group); blank lines are carried
// along; a missing group is added at the end. Lines are recognised as the
// reader recognises them; every other byte is kept.
std::string withDefaultApplication(const std::string& text, const std::string& mimeType, const std::string& desktopId) {
  const std::string entry = mimeType + "=" + desktopId;
  std::string out;
  std::string blanks;  // blank lines held back, so that an added line goes before them
  bool inDefaults = false, found = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    auto parsed = parseKeyFileLine(line);
    if (parsed.kind == KeyFileLine::Kind::Blank) {
      blanks += line + "\n";
      continue;
    }
    if (parsed.kind == KeyFileLine::Kind::Header) {
      if (inDefaults && !found) {
        out += entry + "\n";
        found = true;
      }
      inDefaults = parsed.group == kDefaultsGroup;
    } else if (inDefaults && parsed.kind == KeyFileLine::Kind::Entry && parsed.key == mimeType) {
      line = line.back() == '\r' ? entry + "\r" : entry;
      found = true;
    }
    out += blanks + line + "\n";
    blanks.clear();
  }
  if (!found) {
    if (!inDefaults) out += "[" + std::string(kDefaultsGroup) + "]\n";
    out += entry + "\n";
  }
  return out + blanks;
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
      if (auto id = installedEntryIn(foundation::joinPath(folder, desktop + "-mimeapps.list"), kDefaultsGroup,
                                     mimeType))
        return id;
    }
    if (auto id = installedEntryIn(foundation::joinPath(folder, "mimeapps.list"), kDefaultsGroup, mimeType))
      return id;
  }
  for (const auto& folder : applicationsFolders()) {
    if (auto id = installedEntryIn(foundation::joinPath(folder, "defaults.list"), kDefaultsGroup, mimeType))
      return id;
    if (auto id = installedEntryIn(foundation::joinPath(folder, "mimeinfo.cache"), "MIME Cache", mimeType)) return id;
  }
  return std::nullopt;
}

bool setDefaultApplicationForMimeType(const std::string& mimeType, const std::string& desktopId, std::string* error,
                                      std::string* listsLeft) {
  if (listsLeft) listsLeft->clear();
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
  foundation::removeLeftoverTemporaryFiles(path);
  std::string old;
  int readError = 0;
  switch (foundation::readRegularFile(path, old, &readError)) {
    case foundation::RegularFileRead::Ok: break;
    case foundation::RegularFileRead::Missing: break;
    case foundation::RegularFileRead::NotRegular:
      if (error) *error = "Could not read " + path + ": not a regular file";
      return false;
    case foundation::RegularFileRead::Failed:
      if (error) *error = "Could not read " + path + ": " + std::strerror(readError);
      return false;
  }
  if (!foundation::createDirectories(*config) ||
      !foundation::writeFileAtomically(path, withDefaultApplication(old, mimeType, desktopId), 0644)) {
    if (error) *error = "Could not write " + path + ": " + std::strerror(errno);
    return false;
  }

  // The desktop's own lists in the same folder are read before mimeapps.list,
  // so one that names a default for the type would keep it. Only those that
  // name one are changed. One that cannot be written does not stop the rest:
  // it may name only handlers that are gone, so whether the default holds is
  // found by reading it back, not from here.
  for (const auto& desktop : currentDesktops()) {
    std::string listPath = foundation::joinPath(*config, desktop + "-mimeapps.list");
    foundation::removeLeftoverTemporaryFiles(listPath);
    auto text = readList(listPath);
    if (!text) continue;
    auto value = keyFileValue(*text, kDefaultsGroup, mimeType);
    if (!value || splitList(*value, ';').empty()) continue;
    if (!foundation::writeFileAtomically(listPath, withDefaultApplication(*text, mimeType, desktopId), 0644) &&
        listsLeft) {
      if (!listsLeft->empty()) *listsLeft += "; ";
      *listsLeft += "could not write " + listPath + ": " + std::strerror(errno);
    }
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
