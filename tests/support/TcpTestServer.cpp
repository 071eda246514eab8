/*
 * Runs a loopback test server. The constructor listens on a kernel-chosen port and starts an
 * accept thread, which gives each connection a thread that wraps the socket in a TcpTestConnection
 * and runs the handler on it. Connections read and write in clear, or through OpenSSL after
 * acceptTls, and keep bytes read past a line end for the next read. The shared mutex guards the
 * lists of open sockets and threads, which the destructor uses to end and join every connection.
 */
#include "support/TcpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace mqtest {

namespace {

// Port 0 lets the kernel pick a free port at bind; boundPort reads back which one it chose.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

uint16_t boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

int listenOnLoopback(int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("TcpTestServer: cannot listen on loopback");
  }
  return fd;
}

}  // namespace

// ---- TcpTestConnection ----

TcpTestConnection::TcpTestConnection(int fd) : fd_(fd) {}

// Frees only the TLS state; the socket is closed by the server thread that accepted it, after this
// object is gone.
TcpTestConnection::~TcpTestConnection() {
  if (ssl_) SSL_free(ssl_);
}

bool TcpTestConnection::acceptTls(SSL_CTX* ctx) {
  ssl_ = SSL_new(ctx);
  SSL_set_fd(ssl_, fd_);
  // Clears errors left by earlier calls, so the message kept below belongs to this handshake.
  ERR_clear_error();
  if (SSL_accept(ssl_) == 1) return true;
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  tlsError_ = buf;
  // On failure the connection goes back to clear text: isTls is false again, and later reads and
  // writes use the socket directly.
  SSL_free(ssl_);
  ssl_ = nullptr;
  return false;
}

std::string TcpTestConnection::readSome(size_t max) {
  // Bytes kept by readLine are served before the socket is read again, so none are lost or
  // reordered.
  if (!pending_.empty()) {
    std::string out = pending_.substr(0, max);
    pending_.erase(0, out.size());
    return out;
  }
  std::string buf(max, '\0');
  long n;
  if (ssl_) {
    n = SSL_read(ssl_, buf.data(), static_cast<int>(max));
  } else {
    do n = ::recv(fd_, buf.data(), max, 0);
    while (n < 0 && errno == EINTR);
  }
  // End of stream and errors both come back as an empty string.
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

std::optional<std::string> TcpTestConnection::readLine() {
  std::string line;
  for (;;) {
    std::string chunk = readSome();
    if (chunk.empty()) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    auto nl = chunk.find('\n');
    if (nl == std::string::npos) {
      line += chunk;
      continue;
    }
    line += chunk.substr(0, nl + 1);
    // For a chunk "ab\ncd" the line gets "ab\n", and "cd" goes ahead of anything still kept, so it
    // is read first.
    pending_ = chunk.substr(nl + 1) + pending_;
    return line;
  }
}

std::string TcpTestConnection::readExactly(size_t count) {
  std::string out;
  while (out.size() < count) {
    std::string chunk = readSome(count - out.size());
    if (chunk.empty()) break;
    out += chunk;
  }
  return out;
}

bool TcpTestConnection::writeAll(const std::string& data) {
  return writeAll(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

bool TcpTestConnection::writeAll(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    long n;
    if (ssl_) {
      // SSL_write takes an int length, so at most 1 MiB is passed per call.
      n = SSL_write(ssl_, data + done, static_cast<int>(std::min<size_t>(size - done, 1 << 20)));
    } else {
      // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the send is retried when a signal
      // interrupts it.
      do n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
      while (n < 0 && errno == EINTR);
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void TcpTestConnection::close() {
  if (ssl_) SSL_shutdown(ssl_);
  ::shutdown(fd_, SHUT_RDWR);
}

// ---- TcpTestServer ----

TcpTestServer::TcpTestServer(Handler handler, int backlog) : handler_(std::move(handler)) {
  // OpenSSL writes with write(2); a peer that has gone must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  listenFd_ = listenOnLoopback(backlog);
  port_ = boundPort(listenFd_);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TcpTestServer::~TcpTestServer() {
  // Shutting down the listening socket makes the blocked accept fail, which ends acceptLoop;
  // stopping_ catches a connection accepted in between.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  ::close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shutting down each open socket makes handlers blocked in reads see end of stream and return.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  // These are joined outside the lock, because each handler thread takes mutex_ as it exits to
  // remove its socket.
  for (auto& t : threads) t.join();
}

void TcpTestServer::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mutex_);
    openFds_.push_back(fd);
    threads_.emplace_back([this, fd] {
      {
        TcpTestConnection connection(fd);
        handler_(connection);
        // The connection, and with it its TLS state, goes before the socket is removed from the
        // list and closed.
        connection.close();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
      ::close(fd);
    });
  }
}

TcpTestServer::Handler TcpTestServer::echo() {
  return [](TcpTestConnection& c) {
    for (;;) {
      std::string chunk = c.readSome();
      if (chunk.empty() || !c.writeAll(chunk)) return;
    }
  };
}

TcpTestServer::Handler TcpTestServer::tlsEcho(std::shared_ptr<SSL_CTX> ctx) {
  return [ctx](TcpTestConnection& c) {
    if (!c.acceptTls(ctx.get())) return;
    for (;;) {
      std::string chunk = c.readSome();
      if (chunk.empty() || !c.writeAll(chunk)) return;
    }
  };
}

TcpTestServer::Handler TcpTestServer::startTls(std::shared_ptr<SSL_CTX> ctx) {
  return [ctx](TcpTestConnection& c) {
    // For input "HELO\r\n" the answer is "250 HELO\r\n"; after STARTTLS and the handshake, the
    // same line comes back as "tls:HELO\r\n".
    if (!c.writeAll("220 ready\r\n")) return;
    while (auto line = c.readLine()) {
      if (c.isTls()) {
        if (!c.writeAll("tls:" + *line)) return;
      } else if (line->rfind("STARTTLS", 0) == 0) {
        if (!c.writeAll("220 go ahead\r\n") || !c.acceptTls(ctx.get())) return;
      } else {
        if (!c.writeAll("250 " + *line)) return;
      }
    }
  };
}

uint16_t unusedLoopbackPort() {
  // The socket stays bound, without listening, for the rest of the test
  // process: connections to the port are refused, and no other test's
  // listener can take it in the meantime.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return boundPort(fd);
}

UnansweredListener::UnansweredListener() {
  listenFd_ = listenOnLoopback(0);
  port_ = boundPort(listenFd_);
  // The first connection fills the accept queue; SYNs after it are dropped.
  for (int i = 0; i < 3; ++i) {
    // The socket is non-blocking, so connect does not wait on a full queue; the short poll gives
    // each handshake time to finish before the next one starts.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr = loopback(port_);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(fd);
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 50);
  }
}

UnansweredListener::~UnansweredListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listenFd_);
}

}  // namespace mqtest
