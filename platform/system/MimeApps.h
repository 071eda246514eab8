#pragma once
// Default applications per MIME type, as xdg-mime reads and writes them:
// mimeapps.list in the XDG config and data folders (desktop-specific lists
// first), then defaults.list and mimeinfo.cache. URL schemes are the types
// "x-scheme-handler/<scheme>". Desktop files are found in the "applications"
// folders of $XDG_DATA_HOME and $XDG_DATA_DIRS.
//
// Threading: plain file work; callable from any thread. Writes replace each
// list atomically, so a reader sees the old or the new list. Lists are read
// only when they are regular files, without waiting on a FIFO put there.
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
// or added, everything else is kept), then in each desktop-specific list of
// that folder for the desktops in XDG_CURRENT_DESKTOP that names a default
// for the type (such a list is read first and would keep its default).
// False with `error` when mimeapps.list cannot be read or written. A desktop
// list that cannot be written is left as it was and described in
// `listsLeft`. Nothing under $XDG_CONFIG_DIRS or the system's folders is
// written, so callers that must know whether the default holds read it back.
bool setDefaultApplicationForMimeType(const std::string& mimeType, const std::string& desktopId, std::string* error,
                                      std::string* listsLeft = nullptr);

// "x-scheme-handler/<scheme>" for a valid URL scheme (lower-cased), else nothing.
std::optional<std::string> mimeTypeForURLScheme(const std::string& scheme);

}  // namespace sys
