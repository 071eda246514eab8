#pragma once
// Desktop entries and the key files around them (mimeapps.list,
// defaults.list, mimeinfo.cache): reading one value, and writing values and
// Exec lines so that no text from outside can add keys or arguments.
#include <optional>
#include <string>
#include <vector>

namespace sys {

// The raw value of `key` in `[group]` of key-file `text` (first match;
// spaces around '=' are ignored). Nothing when the group or key is absent.
std::optional<std::string> keyFileValue(const std::string& text, const std::string& group, const std::string& key);

// Escapes a value of type string (backslash, newline, tab, carriage return).
std::string escapeKeyFileString(const std::string& value);

// One Exec argument, quoted when needed and with '%' doubled; nothing when it
// holds a control character, which no Exec line can carry.
std::optional<std::string> quoteExecArgument(const std::string& argument);

// The value for an Exec key: the quoted arguments joined by spaces, then
// escaped as a string value; `fieldCode` (e.g. "%u") is appended as it is.
// Nothing when an argument cannot be quoted.
std::optional<std::string> execValue(const std::vector<std::string>& arguments, const std::string& fieldCode = "");

// A desktop file ID such as "com.marquell.app.desktop": letters, digits,
// '.', '-' and '_', not starting with '.', ending in ".desktop".
bool isValidDesktopId(const std::string& desktopId);

// The path of the running executable.
std::string executablePath();

}  // namespace sys
