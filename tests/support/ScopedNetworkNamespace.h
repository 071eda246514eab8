#pragma once
// Moves the calling thread into a new, empty network namespace for the life
// of the object (root only), and runs iproute2 commands inside it. Sockets
// made on this thread meanwhile belong to the namespace; other threads stay
// where they were.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace mqtest {

class ScopedNetworkNamespace {
 public:
  ScopedNetworkNamespace() {
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
      if (access(candidate, X_OK) == 0) {
        ip_ = candidate;
        break;
      }
    }
    if (ip_.empty()) {
      error_ = "the ip command (iproute2) is not installed";
      return;
    }
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0) {
      error_ = std::string("cannot open this thread's network namespace: ") + std::strerror(errno);
      return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
      error_ = std::string("cannot make a network namespace: ") + std::strerror(errno);
      close(original_);
      original_ = -1;
      return;
    }
    ok_ = true;
  }
  ~ScopedNetworkNamespace() {
    if (original_ >= 0) {
      if (ok_) setns(original_, CLONE_NEWNET);
      close(original_);
    }
  }
  ScopedNetworkNamespace(const ScopedNetworkNamespace&) = delete;
  ScopedNetworkNamespace& operator=(const ScopedNetworkNamespace&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // Runs `ip <args>` inside the namespace; true when it exits with 0.
  bool ip(const std::vector<std::string>& args) const {
    std::vector<std::string> all{ip_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, ip_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::string ip_;
  int original_ = -1;
  bool ok_ = false;
  std::string error_;
};

}  // namespace mqtest
