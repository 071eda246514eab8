#pragma once
// Desktop entries and the key files around them (mimeapps.list,
// defaults.list, mimeinfo.cache): reading one value, and writing values and
// Exec lines so that no text from outside can add keys or arguments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// One line of a key file as everything here reads it; the writers that edit
// a list in place take lines apart with this too, so that they change
// exactly the lines a later read will find.
struct KeyFileLine {
  enum class Kind { Blank, Comment, Header, Entry, Other };
  Kind kind = Kind::Other;
  // Header: the group it opens. A line that begins with '[' but is not
  // exactly "[name]" (such as "[Default Applications]x") still ends the group
  // before it but opens none that can be asked for, so it has no name.
  std::optional<std::string> group;
  // Entry: the key and the raw value, without the blanks and tabs around them.
  std::string key, value;
};

// Takes apart one line (without its '\n'; a trailing '\r' does not count).
KeyFileLine parseKeyFileLine(std::string_view line);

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
