/*
 * Resolves the host's folders from environment variables and the user database, and wraps POSIX
 * calls for creating folders, writing files through a temporary file and a rename, removing
 * temporaries left by writers that ended, and reading files. writeFileAtomically and
 * removeLeftoverTemporaryFiles share the <path>.tmp-<pid>-<digits> names: the writer puts its
 * process id in the name so the cleaner can tell whether that writer still runs. Failures are
 * reported through errno or an optional error out-parameter.
 */
#include "platform/foundation/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string_view>

namespace foundation {

namespace {

// writeFileAtomically's temporary files are <path>.tmp-<pid>-<digits>.
constexpr const char* kTemporaryInfix = ".tmp-";

// Sets errno so createDirectories can report ENOTDIR when something other than a folder stands in
// the way.
bool isFolder(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Removes a temporary file that will not be renamed, keeping the errno that
// says why the write failed.
bool removeAndFail(const std::string& tmp, int error) {
  unlink(tmp.c_str());
  errno = error;
  return false;
}

bool allDigits(std::string_view text, size_t maxDigits) {
  return !text.empty() && text.size() <= maxDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's process id in "<pid>-<digits>", the rest of one of
// writeFileAtomically's temporary names; none for any other text.
std::optional<pid_t> writerOf(std::string_view rest) {
  // "4321-77" gives 4321. A leading zero, a non-digit, an empty side or a pid beyond pid_t yields
  // none, so only names shaped like the writer's are taken as leftovers.
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view pidText = rest.substr(0, dash);
  if (!allDigits(pidText, 10) || pidText.front() == '0' || !allDigits(rest.substr(dash + 1), 19)) return std::nullopt;
  long long pid = std::stoll(std::string(pidText));
  if (pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// A process that exists, even one this user may not signal, still runs.
bool processRuns(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

std::optional<std::string> homeDirectory() {
  if (const char* home = getenv("HOME"); home && *home) return std::string(home);
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::string> xdgDataHome() {
  // Only absolute values are used; a relative or empty XDG_DATA_HOME falls back to the home
  // folder, and XDG_CONFIG_HOME below does the same.
  if (const char* data = getenv("XDG_DATA_HOME"); data && *data == '/') return std::string(data);
  if (auto home = homeDirectory()) return joinPath(*home, ".local/share");
  return std::nullopt;
}

std::optional<std::string> libraryDirectory() {
  if (auto data = xdgDataHome()) return joinPath(*data, "marquell");
  return std::nullopt;
}

std::optional<std::string> xdgConfigHome() {
  if (const char* cfg = getenv("XDG_CONFIG_HOME"); cfg && *cfg == '/') return std::string(cfg);
  if (auto home = homeDirectory()) return joinPath(*home, ".config");
  return std::nullopt;
}

std::optional<std::string> defaultsDirectory() {
  if (auto cfg = xdgConfigHome()) return joinPath(*cfg, "marquell");
  return std::nullopt;
}

std::string temporaryDirectory() {
  if (const char* tmp = getenv("TMPDIR"); tmp && *tmp) return tmp;
  return "/tmp";
}

// Exactly one slash joins two nonempty parts: ("a/", "/b") and ("a", "b") both give "a/b"; an
// empty side returns the other unchanged.
std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (a.back() == '/') return b.front() == '/' ? a + b.substr(1) : a + b;
  return b.front() == '/' ? a + b : a + "/" + b;
}

// Recurses on the parent first: "/x/y" creates "/x" and then "/x/y", and "/x" stops at the root
// because its slash is at position 0.
bool createDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return isFolder(st);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!createDirectories(path.substr(0, slash), mode)) return false;
  }
  // EEXIST is accepted because the folder may appear between stat and mkdir; the closing stat
  // confirms that a folder stands there.
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  return stat(path.c_str(), &st) == 0 && isFolder(st);
}

bool syncDirectory(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // A file system that cannot sync a folder at all answers EINVAL; it has
  // nothing more durable to give, so that counts as done.
  bool synced = fsync(fd) == 0 || errno == EINVAL;
  int error = errno;
  close(fd);
  errno = error;
  return synced;
}

bool writeFileAtomically(const std::string& path, const std::string& data, unsigned mode) {
  // One generator per thread, seeded once, so threads draw names without sharing state; O_EXCL
  // below refuses a name that already exists instead of writing into it.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp = path + kTemporaryInfix + std::to_string(getpid()) + "-" + std::to_string(rng() % 1000000000);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      return removeAndFail(tmp, error);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The mode given to open is reduced by the umask; fchmod applies it as given.
  fchmod(fd, mode);
  int synced = fsync(fd);
  // The fsync errno is saved before close can change it, and a close failure replaces it.
  int error = errno;
  int closed = close(fd);
  if (closed != 0) error = errno;
  if (synced != 0 || closed != 0) return removeAndFail(tmp, error);
  if (rename(tmp.c_str(), path.c_str()) != 0) return removeAndFail(tmp, errno);
  // Until the folder is synced, a power cut can undo the rename. The new
  // content is in place either way; false says it may not last.
  return syncDirectory(folderOf(path));
}

void removeLeftoverTemporaryFiles(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // For "dir/data.json" the prefix is "data.json.tmp-"; a path ending in '/' leaves only the
  // infix, and the function returns at once.
  std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + kTemporaryInfix;
  if (prefix.size() == std::strlen(kTemporaryInfix)) return;  // no file name
  int fd = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  DIR* folder = fdopendir(fd);
  if (!folder) {
    close(fd);
    return;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = readdir(folder)) {
    std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    auto writer = writerOf(name.substr(prefix.size()));
    // A name whose writer cannot be parsed is kept, and so is the leftover of any running process,
    // this one included.
    if (writer && !processRuns(*writer)) leftovers.emplace_back(name);
  }
  // Checked without following a link and removed by name in the folder
  // already open, so a symbolic link, a FIFO or a folder under such a name
  // stays, and nothing outside the folder is reached.
  for (const auto& name : leftovers) {
    struct stat st;
    if (fstatat(dirfd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      unlinkat(dirfd(folder), name.c_str(), 0);
    }
  }
  closedir(folder);
}

std::optional<std::string> readFile(const std::string& path) {
  // Reads the whole file as binary; an empty file yields an empty string, and only a read that
  // fails badly yields none.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::optional<std::string> moveAsideUnreadable(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string base = path + ".unreadable-" + stamp;
  // The names tried are <path>.unreadable-<stamp>, then the same with -2, -3 and so on up to -999;
  // only a taken name (EEXIST) moves on to the next, and any other error stops the loop.
  for (int attempt = 1; attempt < 1000; ++attempt) {
    std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    // link() is the fallback where the rename flag is unknown; it never
    // replaces a name either.
    int moved = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      moved = link(path.c_str(), name.c_str());
      // The old name is dropped only after the new one is linked, so the file keeps at least one
      // name throughout.
      if (moved == 0) unlink(path.c_str());
    }
    if (moved == 0) return name;
    if (errno != EEXIST) break;
  }
  return std::nullopt;
}

namespace {

template <typename Buffer>
RegularFileRead readRegularFileInto(const std::string& path, Buffer& out, size_t maxBytes, int* error) {
  // O_NONBLOCK keeps the open of a FIFO from waiting; O_NOCTTY keeps a terminal device from
  // becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return RegularFileRead::Missing;
    if (error) *error = errno;
    return RegularFileRead::Failed;
  }
  struct stat st {};
  // A failed fstat also reports NotRegular. `out` is untouched on each early return and keeps its
  // old contents.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return RegularFileRead::NotRegular;
  }
  out.clear();
  // Reserves the file's size, capped at maxBytes, with a negative size counted as zero; the size
  // is only a hint, since reading goes on until end of file or maxBytes.
  out.reserve(std::min(static_cast<size_t>(std::max<off_t>(st.st_size, 0)), maxBytes));
  char buffer[65536];
  while (out.size() < maxBytes) {
    // Each read asks for no more than is still allowed, so `out` never exceeds maxBytes. EINTR
    // retries the read, and on Failed `out` holds what was read so far.
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, maxBytes - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = errno;
      ::close(fd);
      return RegularFileRead::Failed;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return RegularFileRead::Ok;
}

}  // namespace

RegularFileRead readRegularFile(const std::string& path, std::string& out, int* error) {
  return readRegularFileInto(path, out, std::numeric_limits<size_t>::max(), error);
}

RegularFileRead readRegularFile(const std::string& path, std::vector<char>& out, int* error) {
  return readRegularFileInto(path, out, std::numeric_limits<size_t>::max(), error);
}

RegularFileRead readRegularFileHead(const std::string& path, std::string& out, size_t maxBytes, int* error) {
  return readRegularFileInto(path, out, maxBytes, error);
}

}  // namespace foundation
