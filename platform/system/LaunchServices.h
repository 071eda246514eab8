#pragma once
// Which application opens a URL scheme, on the XDG desktop. An application is
// a bundle folder (Info.json with its identifier); it is "registered" by a
// desktop entry named after its bundle identifier ("com.marquell.app.desktop")
// in $XDG_DATA_HOME/applications, whose Exec line runs this executable with
// the bundle and the URL. Defaults live in mimeapps.list (see MimeApps.h).
//
// Threading: the calls do file work on the calling thread, except
// setDefaultApplicationAtURL, which works and calls back on a global queue.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"

namespace sys {

using OSStatus = int32_t;
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus kLSUnknownErr = -10810;
inline constexpr OSStatus kLSApplicationNotFoundErr = -10814;

// The identifier that a bundle declares in its Info.json, when it declares one.
std::optional<std::string> declaredBundleIdentifier(const foundation::Bundle& bundle);

// Writes (with `update`, also rewrites) the desktop entry of the bundle folder
// at `bundleURL`.
OSStatus LSRegisterURL(const std::string& bundleURL, bool update);
// Makes the application with `bundleIdentifier` the default for `scheme`;
// kLSApplicationNotFoundErr, with nothing changed, when no desktop entry
// "<bundleIdentifier>.desktop" is installed; kLSUnknownErr when a write
// fails or another application is still the default when read back.
OSStatus LSSetDefaultHandlerForURLScheme(const std::string& scheme, const std::string& bundleIdentifier);

// The desktop entry of the default application for the URL's scheme.
std::optional<std::string> URLForApplicationToOpenURL(const std::string& url);
// The bundle identifier of an application: a desktop entry's ID without
// ".desktop", or the identifier a bundle folder declares; empty when none.
std::string bundleIdentifierOfApplicationAtURL(const std::string& applicationURL);
// Makes the registered application at `applicationURL` (a bundle folder or a
// desktop entry) the default for `scheme`; `completion` gets nothing (only
// when URLForApplicationToOpenURL then finds that application) or the
// error, on a global queue.
void setDefaultApplicationAtURL(const std::string& applicationURL, const std::string& scheme,
                                std::function<void(const std::optional<foundation::Error>&)> completion);

}  // namespace sys
