#pragma once
// A plain client of a Unix-domain stream socket, for tests that speak to a
// host's socket as a peer that is no start would.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace mqtest {

// Connected to `path`, with reads that wait no more than `readTimeoutSeconds`
// (so a test that expects a close never hangs); -1 when no one listens.
inline int connectUnixSocket(const std::string& path, int readTimeoutSeconds = 30) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval wait{readTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace mqtest
