/*
 * Converts between local paths and file URLs. fileURLWithPath makes a relative path absolute
 * against the working directory, appends a slash to existing directories and percent-encodes each
 * byte outside a fixed set. pathFromFileURL reverses this: it accepts an empty host or localhost,
 * drops any query or fragment, rejects bad escapes and NUL, and trims trailing slashes.
 * lastPathComponent accepts either form.
 */
#include "platform/ui/FileURL.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace ui {

namespace {

// Letters, digits and this punctuation stay as they are. Everything else is escaped, including the
// space, '%', '?', '#' and every byte of 0x80 or above.
bool keepsUnencoded(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' ||
         c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string fileURLWithPath(const std::string& path) {
  if (path.empty()) return {};
  std::string absolute = path;
  if (absolute[0] != '/') {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    // If the working directory cannot be read, root is used in its place.
    absolute = (ec ? std::string("/") : cwd.string()) + "/" + path;
  }
  std::error_code ec;
  // is_directory with an error code answers false for a missing path, so a path that does not
  // exist gets no trailing slash.
  if (absolute.back() != '/' && std::filesystem::is_directory(absolute, ec)) absolute += '/';
  static const char* kHex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : absolute) {
    if (keepsUnencoded(c)) {
      url += char(c);
    } else {
      url += '%';
      // Each escape uses uppercase hex, high nibble first: a space (0x20) becomes "%20".
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool isFileURL(const std::string& url) { return url.rfind("file://", 0) == 0; }

std::optional<std::string> pathFromFileURL(const std::string& url) {
  if (!isFileURL(url)) return std::nullopt;
  std::string rest = url.substr(7);
  // "file://localhost/..." and "file:///..." both name a local path.
  if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
  // A URL with any other host is rejected here.
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  auto cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.resize(cut);
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // A '%' needs two characters after it: a URL ending in "%2" yields nullopt.
    if (i + 2 >= rest.size()) return std::nullopt;
    int hi = hexValue(rest[i + 1]), lo = hexValue(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = char(hi * 16 + lo);
    // "%00" is rejected, so a decoded path never holds a NUL byte.
    if (c == '\0') return std::nullopt;
    path += c;
    i += 2;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string lastPathComponent(const std::string& urlOrPath) {
  std::string path = urlOrPath;
  // A file URL that fails to parse becomes an empty path, and the result is then empty.
  if (isFileURL(urlOrPath)) path = pathFromFileURL(urlOrPath).value_or("");
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The root path "/" is answered as itself rather than as an empty name.
  if (path == "/") return path;
  auto slash = path.rfind('/');
  // "/a/b/" gives "b", and a plain "name" with no slash comes back whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace ui
