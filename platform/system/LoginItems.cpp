/*
 * Manages an XDG autostart entry for a bundle folder. entryPath derives
 * $XDG_CONFIG_HOME/autostart/<identifier>.desktop from the identifier in Info.json on every call,
 * and status, register and unregister all start from that path. When the path cannot be derived
 * they report NotFound or fail with ENOENT. Status comes from the entry's Hidden and
 * X-GNOME-Autostart-enabled keys; registering writes a new entry atomically; unregistering unlinks
 * it and syncs its folder. When the caller passes an error pointer, failures carry an errno code
 * and a description.
 */
#include "platform/system/LoginItems.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"
#include "platform/system/DesktopEntry.h"
#include "platform/system/LaunchServices.h"

namespace sys {

namespace {

constexpr const char* kErrorDomain = "SMAppServiceErrorDomain";

// A null `error` is allowed; failure then shows only in the return value.
void setError(foundation::Error* error, long code, std::string description) {
  if (error) *error = foundation::Error{kErrorDomain, code, std::move(description)};
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps negative bytes valid input for std::tolower.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

AppService AppService::mainAppService() { return AppService(foundation::Bundle::main().bundlePath()); }

AppService::AppService(std::string bundleURL) : bundleURL_(std::move(bundleURL)) {}

// The path is recomputed on each call, so a changed identifier points at a different entry.
std::optional<std::string> AppService::entryPath() const {
  if (bundleURL_.empty()) return std::nullopt;
  foundation::Bundle bundle;
  if (!bundle.load(bundleURL_)) return std::nullopt;
  auto id = declaredBundleIdentifier(bundle);
  // The identifier becomes the file name, so it must be a valid desktop file ID.
  if (!id || !isValidDesktopId(*id + ".desktop")) return std::nullopt;
  auto config = foundation::xdgConfigHome();
  if (!config) return std::nullopt;
  return foundation::joinPath(foundation::joinPath(*config, "autostart"), *id + ".desktop");
}

AppService::Status AppService::status() const {
  auto path = entryPath();
  if (!path) return Status::NotFound;
  foundation::removeLeftoverTemporaryFiles(*path);
  // Read without waiting: a FIFO put where the entry belongs would otherwise
  // hold the main queue; anything but a regular file is no login item.
  std::string text;
  if (foundation::readRegularFile(*path, text) != foundation::RegularFileRead::Ok) return Status::NotRegistered;
  // The comparison ignores case, so "TRUE" and "False" both count. A missing key reads as "",
  // matching neither test, so the entry is Enabled.
  if (lower(keyFileValue(text, "Desktop Entry", "Hidden").value_or("")) == "true" ||
      lower(keyFileValue(text, "Desktop Entry", "X-GNOME-Autostart-enabled").value_or("")) == "false")
    return Status::RequiresApproval;
  return Status::Enabled;
}

bool AppService::registerAndReturnError(foundation::Error* error) const {
  auto path = entryPath();
  if (!path) {
    setError(error, ENOENT, "The application has no bundle identifier or configuration folder to register at login.");
    return false;
  }
  foundation::removeLeftoverTemporaryFiles(*path);
  foundation::Bundle bundle;
  bundle.load(bundleURL_);
  // Same name fallback as the URL-handler entry: display name, then CFBundleName, then the
  // identifier.
  std::string name = bundle.objectForInfoDictionaryKey("CFBundleDisplayName");
  if (name.empty()) name = bundle.objectForInfoDictionaryKey("CFBundleName");
  if (name.empty()) name = *declaredBundleIdentifier(bundle);
  std::string folder = bundleURL_;
  // An absolute folder lets the login-time launch work from any working folder; an unresolvable
  // path is kept as given.
  if (char* real = realpath(bundleURL_.c_str(), nullptr)) {
    folder = real;
    free(real);
  }
  // "--login-item" sets this launch apart from the URL entry, which has no such argument.
  auto exec = execValue({executablePath(), "--bundle", folder, "--login-item"});
  if (!exec) {
    setError(error, EINVAL, "The application's path cannot be written into a login item.");
    return false;
  }
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + escapeKeyFileString(name) + "\nExec=" + *exec +
                      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // The autostart folder is everything before the last '/', created when missing.
  std::string dir = path->substr(0, path->find_last_of('/'));
  if (!foundation::createDirectories(dir) || !foundation::writeFileAtomically(*path, entry, 0644)) {
    // errno is read at once, before building the message can change it.
    int code = errno;
    setError(error, code, "Could not write the login item " + *path + ": " + std::strerror(code));
    return false;
  }
  return true;
}

bool AppService::unregisterAndReturnError(foundation::Error* error) const {
  auto path = entryPath();
  if (!path) {
    setError(error, ENOENT, "The application has no bundle identifier or configuration folder to register at login.");
    return false;
  }
  foundation::removeLeftoverTemporaryFiles(*path);
  auto fail = [&] {
    int code = errno;
    setError(error, code, "Could not remove the login item " + *path + ": " + std::strerror(code));
    return false;
  };
  // An entry already missing (ENOENT) counts as success; any other unlink error fails.
  if (unlink(path->c_str()) != 0) return errno == ENOENT || fail();
  // Until its folder is synced, a power cut can bring the removed entry back.
  if (!foundation::syncDirectory(path->substr(0, path->find_last_of('/')))) return fail();
  return true;
}

}  // namespace sys
