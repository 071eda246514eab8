#include "platform/update/Relaunch.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/SystemLog.h"

namespace update {

namespace {
std::optional<std::string>& slot() {
  static auto* folder = new std::optional<std::string>;
  return *folder;
}
}  // namespace

void markDescriptorsCloseOnExecByListing() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) {
    foundation::systemLogf("[MarquellUpdater] cannot list open descriptors: %s", std::strerror(errno));
    return;
  }
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

void markDescriptorsCloseOnExec() {
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 know no CLOSE_RANGE_CLOEXEC (EINVAL) or no
  // close_range at all (ENOSYS).
  markDescriptorsCloseOnExecByListing();
}

void setPendingRelaunch(std::string bundleFolder) { slot() = std::move(bundleFolder); }
std::optional<std::string> pendingRelaunch() { return slot(); }
void clearPendingRelaunchForTesting() { slot().reset(); }

void relaunchIfPending() {
  auto folder = slot();
  if (!folder) return;
  std::string name = program_invocation_name && *program_invocation_name ? program_invocation_name : "marquell";
  std::fflush(nullptr);
  // Nothing of this run passes to the next but the standard streams: its
  // connections must end with it, not live on unread in the new process.
  markDescriptorsCloseOnExec();
  char* const args[] = {name.data(), const_cast<char*>("--bundle"), folder->data(), nullptr};
  // The running binary itself, wherever it was started from.
  ::execv("/proc/self/exe", args);
  foundation::systemLogf("[MarquellUpdater] relaunch failed: %s", std::strerror(errno));
}

}  // namespace update
