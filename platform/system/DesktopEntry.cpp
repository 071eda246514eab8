/*
 * Reads and writes desktop-entry key files. keyFileValue splits text at each '\n' and classifies
 * every line through parseKeyFileLine, tracking whether the current header names the wanted group.
 * execValue quotes each argument with quoteExecArgument, joins them, and only then applies
 * escapeKeyFileString to the whole line, so backslashes added by quoting are doubled again in the
 * file.
 */
#include "platform/system/DesktopEntry.h"

#include <unistd.h>

#include <cctype>
#include <climits>

namespace sys {

namespace {

// Only the end also drops '\r'. A blank-only line yields an empty view.
std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

KeyFileLine parseKeyFileLine(std::string_view line) {
  KeyFileLine out;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    out.kind = KeyFileLine::Kind::Blank;
  } else if (line[0] == '#') {
    out.kind = KeyFileLine::Kind::Comment;
  } else if (line[0] == '[') {
    out.kind = KeyFileLine::Kind::Header;
    // "[a]" names group "a". "[" or "[a]x" leaves group empty, and an empty group compares unequal
    // to any requested group.
    if (line.size() >= 2 && line.back() == ']') out.group = std::string(line.substr(1, line.size() - 2));
  } else if (size_t eq = line.find('='); eq != std::string_view::npos) {
    out.kind = KeyFileLine::Kind::Entry;
    out.key = trim(line.substr(0, eq));
    out.value = trim(line.substr(eq + 1));
  }
  return out;
}

std::optional<std::string> keyFileValue(const std::string& text, const std::string& group, const std::string& key) {
  bool inGroup = false;
  size_t pos = 0;
  // The '<=' reads a last line that has no '\n'. For "a\n" this parses "a" and then an empty Blank
  // line.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    auto line = parseKeyFileLine(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    // Every header resets inGroup, so a repeated group is searched again. The first match wins.
    if (line.kind == KeyFileLine::Kind::Header) inGroup = line.group == group;
    else if (inGroup && line.kind == KeyFileLine::Kind::Entry && line.key == key) return line.value;
  }
  return std::nullopt;
}

std::string escapeKeyFileString(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> quoteExecArgument(const std::string& argument) {
  bool plain = !argument.empty();
  for (unsigned char c : argument) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    // A non-empty argument of these characters is left unquoted. An empty argument becomes "".
    if (!(isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' ||
          c == '@' || c >= 0x80))
      plain = false;
  }
  std::string out = plain ? "" : "\"";
  for (char c : argument) {
    if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    // '%' is doubled whether quoted or not: "50%" becomes 50%%.
    if (c == '%') out += '%';
  }
  if (!plain) out += '"';
  return out;
}

std::optional<std::string> execValue(const std::vector<std::string>& arguments, const std::string& fieldCode) {
  std::string line;
  for (const auto& argument : arguments) {
    auto quoted = quoteExecArgument(argument);
    if (!quoted) return std::nullopt;
    if (!line.empty()) line += ' ';
    line += *quoted;
  }
  line = escapeKeyFileString(line);
  // The field code is appended after escaping and without quotes.
  if (!fieldCode.empty()) line += " " + fieldCode;
  return line;
}

bool isValidDesktopId(const std::string& desktopId) {
  const std::string suffix = ".desktop";
  // The ID must be longer than the suffix, so ".desktop" alone fails.
  if (desktopId.size() <= suffix.size() || desktopId.compare(desktopId.size() - suffix.size(), suffix.size(), suffix))
    return false;
  if (desktopId[0] == '.' || desktopId[0] == '-') return false;
  for (unsigned char c : desktopId) {
    if (!(isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  }
  return true;
}

std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // Failure gives an empty string.
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace sys
