/*
 * Starts dbus-daemon as a child, hands it the write end of a pipe on which it prints its bus
 * address, and reads that address back. On destruction the child is stopped with SIGTERM and
 * reaped. When the pipe or the spawn fails, the pid stays -1 and the address stays empty.
 */
#include "support/ScopedDBusDaemon.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace testsupport {

ScopedDBusDaemon::ScopedDBusDaemon() {
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child keeps only the write end, and --print-address names that descriptor's number.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string printAddress = "--print-address=" + std::to_string(fds[1]);
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", printAddress.c_str(), nullptr};
  int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its own write end, so a read sees end of file if the daemon exits without
  // printing.
  close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    close(fds[0]);
    return;
  }
  // The daemon prints its address followed by a newline once it listens.
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
    char buf[256];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, size_t(n));
  }
  close(fds[0]);
  auto nl = line.find('\n');
  if (nl != std::string::npos) address_ = line.substr(0, nl);
}

ScopedDBusDaemon::~ScopedDBusDaemon() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace testsupport
