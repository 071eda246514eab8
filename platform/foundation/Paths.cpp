#include "platform/foundation/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace foundation {

std::optional<std::string> homeDirectory() {
  if (const char* home = getenv("HOME"); home && *home) return std::string(home);
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::string> xdgDataHome() {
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

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  if (a.back() == '/') return b.front() == '/' ? a + b.substr(1) : a + b;
  return b.front() == '/' ? a + b : a + "/" + b;
}

bool createDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!createDirectories(path.substr(0, slash), mode)) return false;
  }
  if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

bool writeFileAtomically(const std::string& path, const std::string& data, unsigned mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(rng() % 1000000000);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  fchmod(fd, mode);
  int synced = fsync(fd);
  int closed = close(fd);
  if (synced != 0 || closed != 0) {
    unlink(tmp.c_str());
    return false;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> readFile(const std::string& path) {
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
  for (int attempt = 1; attempt < 1000; ++attempt) {
    std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    // link() is the fallback where the rename flag is unknown; it never
    // replaces a name either.
    int moved = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      moved = link(path.c_str(), name.c_str());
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
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return RegularFileRead::Missing;
    if (error) *error = errno;
    return RegularFileRead::Failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return RegularFileRead::NotRegular;
  }
  out.clear();
  out.reserve(std::min(static_cast<size_t>(std::max<off_t>(st.st_size, 0)), maxBytes));
  char buffer[65536];
  while (out.size() < maxBytes) {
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
