#pragma once
// Where the host keeps its files on Linux.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

// The user's Library folder: $XDG_DATA_HOME/marquell, else ~/.local/share/marquell;
// none when neither XDG_DATA_HOME nor a home folder is known.
std::optional<std::string> libraryDirectory();
// $XDG_DATA_HOME, else ~/.local/share; none without a home folder.
std::optional<std::string> xdgDataHome();
// $XDG_CONFIG_HOME, else ~/.config; none without a home folder.
std::optional<std::string> xdgConfigHome();
// The folder for user defaults: xdgConfigHome()/marquell.
std::optional<std::string> defaultsDirectory();
// $TMPDIR, else /tmp.
std::string temporaryDirectory();
// The user's home folder ($HOME, else the user database).
std::optional<std::string> homeDirectory();

std::string joinPath(const std::string& a, const std::string& b);
// Creates `path` and its parents (mode 0755 unless given); true when it exists afterwards.
bool createDirectories(const std::string& path, unsigned mode = 0755);
// Writes `data` to `path` through a temporary file in the same folder and a
// rename, so readers see the old or the new content, never a part.
bool writeFileAtomically(const std::string& path, const std::string& data, unsigned mode = 0644);
std::optional<std::string> readFile(const std::string& path);
// Moves whatever is at `path` (a file, a FIFO, a folder) aside as
// path.unreadable-<UTC time, e.g. 20261217T103000Z>, never over an existing
// name; the new name, or none with errno telling why.
std::optional<std::string> moveAsideUnreadable(const std::string& path);

// How reading a regular file ended.
enum class RegularFileRead { Ok, Missing, NotRegular, Failed };
// Reads the whole of `path` into `out` when it is a regular file. The open
// never waits (a FIFO planted at the path would block until something writes
// to it) and the type is checked on the open descriptor, so it cannot change
// in between. On Failed, `error` (if given) gets the errno.
RegularFileRead readRegularFile(const std::string& path, std::string& out, int* error = nullptr);
RegularFileRead readRegularFile(const std::string& path, std::vector<char>& out, int* error = nullptr);
// As readRegularFile, reading no more than the first `maxBytes` bytes.
RegularFileRead readRegularFileHead(const std::string& path, std::string& out, size_t maxBytes, int* error = nullptr);

}  // namespace foundation
