#pragma once
// File URLs as strings: "file://" and an absolute, percent-encoded path
// (a directory's URL ends in "/"). Pure functions; any thread.
#include <optional>
#include <string>

namespace ui {

// The file URL of `path`; a relative path is taken from the current
// directory. Empty for an empty path.
std::string fileURLWithPath(const std::string& path);
bool isFileURL(const std::string& url);
// The decoded file-system path of a file URL (without a trailing "/" except
// for the root); none for other URLs or a malformed escape.
std::optional<std::string> pathFromFileURL(const std::string& url);
// The last path component of a file URL or path, decoded.
std::string lastPathComponent(const std::string& urlOrPath);

}  // namespace ui
