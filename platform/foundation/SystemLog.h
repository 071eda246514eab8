#pragma once
// The system log: one call writes a diagnostic line to syslog (journald) and
// to standard error. Tests install a capture to read the lines.
#include <functional>
#include <string>
#include <vector>

namespace foundation {

void systemLog(const std::string& line);
// printf-style convenience.
void systemLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives every line while installed (in addition to the real log), and
// restores the previous state when destroyed.
class SystemLogCapture {
 public:
  SystemLogCapture();
  ~SystemLogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& fragment) const;
  void clear();
};

// Silences standard error output of the log (syslog still receives lines).
void setSystemLogToStderr(bool enabled);

}  // namespace foundation
