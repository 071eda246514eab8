#pragma once
// A private D-Bus daemon (session configuration) for the length of a test:
// started on construction, killed on destruction. address() is empty when
// dbus-daemon could not be started.
#include <sys/types.h>

#include <string>

namespace testsupport {

class ScopedDBusDaemon {
 public:
  ScopedDBusDaemon();
  ~ScopedDBusDaemon();
  ScopedDBusDaemon(const ScopedDBusDaemon&) = delete;
  ScopedDBusDaemon& operator=(const ScopedDBusDaemon&) = delete;

  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace testsupport
