#pragma once
// A TCP server on 127.0.0.1 for tests and benchmarks, written with blocking
// sockets and OpenSSL directly so that it shares no code with the socket
// library under test. Each accepted connection runs a handler on a thread of
// its own; the handler speaks in clear and may switch to TLS at any point
// (implicit TLS, or STARTTLS after a clear-text exchange).
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mqtest {

// One accepted connection, used by one handler thread.
class TcpTestConnection {
 public:
  TcpTestConnection(int fd);
  ~TcpTestConnection();

  // Server-side handshake with `ctx`; false when it fails (the reason is kept
  // in tlsError()). Later reads and writes go over TLS.
  bool acceptTls(SSL_CTX* ctx);
  bool isTls() const { return ssl_ != nullptr; }
  const std::string& tlsError() const { return tlsError_; }

  // Whatever arrives, at most `max` bytes; empty at end of stream or error.
  std::string readSome(size_t max = 65536);
  // Reads until "\n" (included); nothing at end of stream first.
  std::optional<std::string> readLine();
  // Reads exactly `count` bytes, or fewer at end of stream.
  std::string readExactly(size_t count);
  bool writeAll(const std::string& data);
  bool writeAll(const uint8_t* data, size_t size);
  // Ends the connection (a TLS close_notify first when secured).
  void close();
  int fd() const { return fd_; }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  std::string tlsError_;
  std::string pending_;  // read past a line end
};

class TcpTestServer {
 public:
  using Handler = std::function<void(TcpTestConnection&)>;
  // Listens on 127.0.0.1 with an ephemeral port.
  explicit TcpTestServer(Handler handler, int backlog = 128);
  ~TcpTestServer();  // stops accepting, ends open connections, joins threads
  TcpTestServer(const TcpTestServer&) = delete;
  TcpTestServer& operator=(const TcpTestServer&) = delete;

  uint16_t port() const { return port_; }
  int acceptedCount() const { return accepted_.load(); }

  // Ready-made handlers.
  static Handler echo();
  static Handler tlsEcho(std::shared_ptr<SSL_CTX> ctx);
  // Greets "220 ready\r\n"; each command line is answered; "STARTTLS" is
  // answered "220 go ahead\r\n" and the handshake follows, after which lines
  // are echoed over TLS with the prefix "tls:". Every answer is sent at once.
  static Handler startTls(std::shared_ptr<SSL_CTX> ctx);

 private:
  void acceptLoop();

  Handler handler_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptThread_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<int> openFds_;
};

// A port on 127.0.0.1 where nothing listens: it stays bound, so connections
// to it are refused for the rest of the process.
uint16_t unusedLoopbackPort();

// A listener whose accept queue is full, so a further connect to it gets no
// answer and waits; for connect time-outs on loopback.
class UnansweredListener {
 public:
  UnansweredListener();
  ~UnansweredListener();
  uint16_t port() const { return port_; }

 private:
  int listenFd_ = -1;
  std::vector<int> fillers_;
  uint16_t port_ = 0;
};

}  // namespace mqtest
