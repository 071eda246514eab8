#pragma once
// A loopback HTTP/1.1 server under a test's control: each accepted request is
// handed to the test as an Exchange, which the test answers piece by piece
// from its own thread (a chunked stream, a plain response with a body, a
// dropped connection, or nothing at all). Optionally speaks TLS.
#include <openssl/ssl.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mqtest {

class TestHttpServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Request {
    std::string method;
    std::string target;
    Headers headers;  // as received, in order
    // The first header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
    size_t headerCount(std::string_view name) const;
  };

  // One request and its connection. Every response carries "Connection: close".
  class Exchange {
   public:
    Exchange(int fd, SSL* ssl, Request request);
    ~Exchange();
    const Request& request() const { return request_; }

    // Status line and headers of a chunked response.
    bool sendChunkedHead(int status = 200, const Headers& headers = {{"Content-Type", "text/event-stream"}});
    bool sendChunk(std::string_view data);
    bool endChunks();  // the terminating chunk, then close
    // A complete response with Content-Length, then close.
    bool respond(int status, std::string_view body, const Headers& headers = {{"Content-Type", "text/plain"}});
    bool sendRaw(std::string_view bytes);
    // Drops the connection where it stands.
    void close();
    // Waits until the client closed its end.
    bool waitForClientClose(double timeoutSeconds = 10);

   private:
    int fd_;
    SSL* ssl_;
    Request request_;
    std::mutex mutex_;
  };

  // With `tls` the server speaks HTTPS with that context.
  explicit TestHttpServer(std::shared_ptr<SSL_CTX> tls = nullptr);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (https with TLS); `host` replaces the address.
  std::string url(const std::string& path = "/", const std::string& host = "127.0.0.1") const;
  // The next request that arrived, or null after the timeout.
  std::shared_ptr<Exchange> nextExchange(double timeoutSeconds = 10);
  // TLS handshakes that failed (e.g. a client refused the certificate).
  size_t failedHandshakes() const;
  size_t acceptedConnections() const;

 private:
  void acceptLoop();
  void serve(int fd);

  std::shared_ptr<SSL_CTX> tls_;
  int listenFd_ = -1;
  int port_ = 0;
  int wakePipe_[2] = {-1, -1};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Exchange>> ready_;
  std::vector<std::thread> workers_;
  size_t failedHandshakes_ = 0;
  size_t accepted_ = 0;
  bool stopping_ = false;
};

}  // namespace mqtest
