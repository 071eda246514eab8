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
// Creates `path` and its parents (mode 0755 unless given); true when it exists
// afterwards. On false, errno tells why: ENOTDIR when something other than a
// folder stands at `path` or at one of its parents.
bool createDirectories(const std::string& path, unsigned mode = 0755);
// Writes `data` to `path` through a temporary file in the same folder
// (<path>.tmp-<pid>-<digits>) and a rename, so readers see the old or the new
// content, never a part. The file and then the folder are synced, so once this
// answers true the new content survives a power cut. On false, errno tells why.
bool writeFileAtomically(const std::string& path, const std::string& data, unsigned mode = 0644);
// Syncs the folder itself, so that a rename or an unlink in it survives a
// power cut; false with errno when the folder cannot be opened or synced.
bool syncDirectory(const std::string& folder);
// Removes the temporary files that writeFileAtomically(path, ...) left behind
// in processes that ended before their rename (killed, powered off): regular
// files in path's folder named <name of path>.tmp-<pid>-<digits> whose process
// no longer runs. Nothing else is touched: no other name, no symbolic link or
// other kind of file, no leftover of a process still running (this one
// included). Entries are never opened, so this never waits on a file. Meant
// for the start of a run, where a writer first opens its folder.
void removeLeftoverTemporaryFiles(const std::string& path);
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
