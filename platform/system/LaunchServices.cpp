/*
 * Maps URL schemes to applications on the XDG desktop, using a bundle's declared identifier as the
 * key that links the bundle folder, the desktop entry file name and the values in the default
 * lists. A scheme stands for the MIME type "x-scheme-handler/<scheme>". Setting a default goes in
 * this order: validate, check that the entry is installed, write the lists, then read the default
 * back through URLForApplicationToOpenURL. Success is reported only when that same lookup names
 * the requested application. setDefaultApplicationAtURL runs these steps on a global queue and
 * reports through foundation::Error values carrying the OSStatus codes.
 */
#include "platform/system/LaunchServices.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Paths.h"
#include "platform/system/DesktopEntry.h"
#include "platform/system/MimeApps.h"

namespace sys {

namespace {

constexpr const char* kErrorDomain = "NSOSStatusErrorDomain";

// The text before the first ':'; nothing when there is no colon or it comes first. So "mailto:x"
// gives "mailto" and ":x" gives nothing. The scheme's characters are checked later, by
// mimeTypeForURLScheme.
std::optional<std::string> schemeOf(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  return url.substr(0, colon);
}

std::string absolutePath(const std::string& path) {
  // realpath with a null buffer allocates its result, which is copied and freed. When resolution
  // fails, for example on a missing path, the path is returned as given, possibly relative.
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string out(real);
    free(real);
    return out;
  }
  return path;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "/a/com.x.desktop" gives "com.x.desktop"; a path without a slash is returned whole.
std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the default for `scheme` back through the resolution that
// URLForApplicationToOpenURL uses, after the lists were written: a list read
// first that could not be written (`listsLeft` says which), or another
// program changing the default meanwhile, can keep another handler. Empty
// when the application with `bundleIdentifier` opens the scheme, else why not.
std::string claimShortfall(const std::string& scheme, const std::string& bundleIdentifier,
                           const std::string& listsLeft) {
  // Appending ':' makes the smallest URL from which schemeOf gives back the same scheme.
  auto handler = URLForApplicationToOpenURL(scheme + ":");
  std::string current = handler ? bundleIdentifierOfApplicationAtURL(*handler) : std::string();
  if (handler && current == bundleIdentifier) return {};
  std::string out = handler ? "“" + scheme + "” links still open with “" + current + "” after the change"
                            : "After the change no application opens “" + scheme + "” links";
  // With listsLeft "could not write …", the message ends ": could not write …."; with it empty,
  // the message ends in a plain period.
  return out + (listsLeft.empty() ? "." : ": " + listsLeft + ".");
}

}  // namespace

std::optional<std::string> declaredBundleIdentifier(const foundation::Bundle& bundle) {
  const auto& id = bundle.infoDictionary()["CFBundleIdentifier"];
  // A missing key, a value that is not a string, and an empty string all count as no identifier.
  if (!id.isString() || id.asString().empty()) return std::nullopt;
  return id.asString();
}

OSStatus LSRegisterURL(const std::string& bundleURL, bool update) {
  foundation::Bundle bundle;
  if (bundleURL.empty() || !bundle.load(bundleURL)) return kLSApplicationNotFoundErr;
  auto id = declaredBundleIdentifier(bundle);
  // The identifier becomes the entry's file name, so it must form a valid desktop file ID.
  if (!id || !isValidDesktopId(*id + ".desktop")) return paramErr;
  auto folder = userApplicationsDirectory();
  if (!folder) return kLSUnknownErr;
  std::string path = foundation::joinPath(*folder, *id + ".desktop");
  // Leftovers of an interrupted atomic write are removed before the existence check.
  foundation::removeLeftoverTemporaryFiles(path);
  // Without `update`, an entry that can already be read is left untouched and counts as success.
  if (!update && foundation::readFile(path)) return noErr;

  // Name falls back from the display name to CFBundleName to the identifier, which is non-empty
  // here.
  std::string name = bundle.objectForInfoDictionaryKey("CFBundleDisplayName");
  if (name.empty()) name = bundle.objectForInfoDictionaryKey("CFBundleName");
  if (name.empty()) name = *id;
  // The bundle path is made absolute because the entry is launched from an unknown working folder.
  // "%u" is the desktop-entry field code for one URL.
  auto exec = execValue({executablePath(), "--bundle", absolutePath(bundleURL)}, "%u");
  if (!exec) return paramErr;
  // Only x-scheme-handler/mailto is declared; NoDisplay=true keeps the entry out of application
  // menus.
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + escapeKeyFileString(name) + "\nExec=" + *exec +
                      "\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/mailto;\n";
  // The folder is created first, since a fresh data home may lack applications/.
  if (!foundation::createDirectories(*folder) || !foundation::writeFileAtomically(path, entry, 0644))
    return kLSUnknownErr;
  return noErr;
}

OSStatus LSSetDefaultHandlerForURLScheme(const std::string& scheme, const std::string& bundleIdentifier) {
  auto mimeType = mimeTypeForURLScheme(scheme);
  std::string desktopId = bundleIdentifier + ".desktop";
  if (!mimeType || !isValidDesktopId(desktopId)) return paramErr;
  // Only an installed application can be the handler: a default naming an
  // entry that does not exist would open nothing and lose the user's handler.
  if (!desktopEntryPath(desktopId)) return kLSApplicationNotFoundErr;
  std::string listsLeft;
  // The error text is not requested here; any failure becomes kLSUnknownErr.
  if (!setDefaultApplicationForMimeType(*mimeType, desktopId, nullptr, &listsLeft)) return kLSUnknownErr;
  // A shortfall's description is dropped; only the code reaches the caller.
  return claimShortfall(scheme, bundleIdentifier, listsLeft).empty() ? noErr : kLSUnknownErr;
}

// "mailto:a" gives "x-scheme-handler/mailto", then the default desktop ID, then its installed
// path; a missing step at any point gives nothing.
std::optional<std::string> URLForApplicationToOpenURL(const std::string& url) {
  auto scheme = schemeOf(url);
  auto mimeType = scheme ? mimeTypeForURLScheme(*scheme) : std::nullopt;
  if (!mimeType) return std::nullopt;
  auto id = defaultApplicationForMimeType(*mimeType);
  return id ? desktopEntryPath(*id) : std::nullopt;
}

std::string bundleIdentifierOfApplicationAtURL(const std::string& applicationURL) {
  // An entry path is decoded from its name alone: "/x/com.a.b.desktop" gives "com.a.b", and the
  // file is not read.
  if (endsWith(applicationURL, ".desktop")) {
    std::string id = baseName(applicationURL);
    return id.substr(0, id.size() - std::strlen(".desktop"));
  }
  foundation::Bundle bundle;
  if (!bundle.load(applicationURL)) return {};
  return declaredBundleIdentifier(bundle).value_or("");
}

void setDefaultApplicationAtURL(const std::string& applicationURL, const std::string& scheme,
                                std::function<void(const std::optional<foundation::Error>&)> completion) {
  // The arguments are captured by value because the call returns before the work starts; the
  // completion also runs on this queue.
  dispatch::globalQueue(dispatch::QoS::Default)->async([applicationURL, scheme, completion = std::move(completion)] {
    auto fail = [&](long code, const std::string& description) {
      completion(foundation::Error{kErrorDomain, code, description});
    };
    auto mimeType = mimeTypeForURLScheme(scheme);
    if (!mimeType) return fail(paramErr, "“" + scheme + "” is not a URL scheme.");
    std::string id = bundleIdentifierOfApplicationAtURL(applicationURL);
    std::string desktopId = id + ".desktop";
    // An empty identifier would yield the bare name ".desktop", so it is refused separately.
    if (id.empty() || !isValidDesktopId(desktopId))
      return fail(kLSApplicationNotFoundErr, "The application at " + applicationURL + " has no usable bundle identifier.");
    // The same installed-entry check as LSSetDefaultHandlerForURLScheme, so nothing is written for
    // an unregistered application.
    if (!desktopEntryPath(desktopId))
      return fail(kLSApplicationNotFoundErr, "The application “" + id + "” is not registered: no " + desktopId +
                                                 " in the applications folders.");
    std::string error, listsLeft;
    // Here the error text is requested, so the completion can carry the reason.
    if (!setDefaultApplicationForMimeType(*mimeType, desktopId, &error, &listsLeft)) return fail(kLSUnknownErr, error);
    if (auto shortfall = claimShortfall(scheme, id, listsLeft); !shortfall.empty())
      return fail(kLSUnknownErr, shortfall);
    completion(std::nullopt);
  });
}

}  // namespace sys
