#pragma once
// Default applications per MIME type, as xdg-mime reads and writes them:
// mimeapps.list in the XDG config and data folders (desktop-specific lists
// first), then defaults.list and mimeinfo.cache. URL schemes are the types
// "x-scheme-handler/<scheme>". Desktop files are found in the "applications"
// folders of $XDG_DATA_HOME and $XDG_DATA_DIRS.
//
// Threading: plain file work; callable from any thread. Writes replace the
// list atomically, so a reader sees the old or the new list.
#include <optional>
#include <string>
#include <vector>

namespace sys {

// $XDG_DATA_HOME/applications, or ~/.local/share/applications.
std::optional<std::string> userApplicationsDirectory();
// The path of an installed desktop file, searched in the applications folders.
std::optional<std::string> desktopEntryPath(const std::string& desktopId);

// The desktop file ID of the default application for `mimeType`: the first
// installed entry named for it, as `xdg-mime query default` answers.
std::optional<std::string> defaultApplicationForMimeType(const std::string& mimeType);

// Makes `desktopId` the default for `mimeType` in $XDG_CONFIG_HOME/mimeapps.list
// (as `xdg-mime default` does: the line in [Default Applications] is replaced
// or added, everything else is kept). False with `error` on failure.
bool setDefaultApplicationForMimeType(const std::string& mimeType, const std::string& desktopId, std::string* error);

// "x-scheme-handler/<scheme>" for a valid URL scheme (lower-cased), else nothing.
std::optional<std::string> mimeTypeForURLScheme(const std::string& scheme);

}  // namespace sys
