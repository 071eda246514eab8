/*
 * Sends each log line to syslog, optionally to standard error, and to a test capture while one is
 * installed. systemLogf formats into a stack buffer, or into a heap string when the text is
 * longer, and both paths end in systemLog. The capture vector sits in one process-wide slot
 * guarded by the same mutex as the standard error write, so lines from several threads reach both
 * whole and in a single order.
 */
#include "platform/foundation/SystemLog.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace foundation {

namespace {
// Allocated once and never freed, so the mutex stays usable even while other statics are being
// destroyed.
std::mutex& logMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::string>*& captureSlot() {
  static std::vector<std::string>* slot = nullptr;
  return slot;
}
std::atomic<bool> gToStderr{true};
std::once_flag gOpenOnce;
}  // namespace

void setSystemLogToStderr(bool enabled) { gToStderr = enabled; }

void systemLog(const std::string& line) {
  // The first line opens syslog with the process id, once, whichever thread gets there first.
  std::call_once(gOpenOnce, [] { openlog("marquell", LOG_PID, LOG_USER); });
  syslog(LOG_NOTICE, "%s", line.c_str());
  std::lock_guard<std::mutex> lock(logMutex());
  if (gToStderr) {
    std::string out = line + "\n";
    (void)!write(STDERR_FILENO, out.data(), out.size());
  }
  if (auto* capture = captureSlot()) capture->push_back(line);
}

void systemLogf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char stackBuf[1024];
  va_list copy;
  va_copy(copy, args);
  // Formats from a copy because `args` is read a second time when the text does not fit; a
  // 1500-character result gives n = 1500, so the string is sized 1501 for the terminator,
  // formatted again and trimmed back to 1500.
  int n = vsnprintf(stackBuf, sizeof stackBuf, format, copy);
  va_end(copy);
  std::string line;
  if (n >= 0 && static_cast<size_t>(n) < sizeof stackBuf) {
    line.assign(stackBuf, n);
  } else if (n >= 0) {
    // A negative n, a formatting error, skips both branches and logs an empty line.
    line.resize(n + 1);
    vsnprintf(line.data(), n + 1, format, args);
    line.resize(n);
  }
  va_end(args);
  systemLog(line);
}

SystemLogCapture::SystemLogCapture() {
  std::lock_guard<std::mutex> lock(logMutex());
  // A new capture replaces any installed one and drops its lines.
  delete captureSlot();
  captureSlot() = new std::vector<std::string>;
}

SystemLogCapture::~SystemLogCapture() {
  std::lock_guard<std::mutex> lock(logMutex());
  delete captureSlot();
  captureSlot() = nullptr;
}

std::vector<std::string> SystemLogCapture::lines() const {
  std::lock_guard<std::mutex> lock(logMutex());
  return captureSlot() ? *captureSlot() : std::vector<std::string>{};
}

bool SystemLogCapture::contains(const std::string& fragment) const {
  for (const auto& l : lines())
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

void SystemLogCapture::clear() {
  std::lock_guard<std::mutex> lock(logMutex());
  if (captureSlot()) captureSlot()->clear();
}

}  // namespace foundation
