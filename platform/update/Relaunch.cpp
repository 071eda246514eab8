#include "platform/update/Relaunch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/foundation/SystemLog.h"

namespace update {

namespace {
std::optional<std::string>& slot() {
  static auto* folder = new std::optional<std::string>;
  return *folder;
}
}  // namespace

void setPendingRelaunch(std::string bundleFolder) { slot() = std::move(bundleFolder); }
std::optional<std::string> pendingRelaunch() { return slot(); }
void clearPendingRelaunchForTesting() { slot().reset(); }

void relaunchIfPending() {
  auto folder = slot();
  if (!folder) return;
  std::string name = program_invocation_name && *program_invocation_name ? program_invocation_name : "marquell";
  std::fflush(nullptr);
  char* const args[] = {name.data(), const_cast<char*>("--bundle"), folder->data(), nullptr};
  // The running binary itself, wherever it was started from.
  ::execv("/proc/self/exe", args);
  foundation::systemLogf("[MarquellUpdater] relaunch failed: %s", std::strerror(errno));
}

}  // namespace update
