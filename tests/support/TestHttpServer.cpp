/*
 * Serves HTTP/1.1 on loopback, in clear or over TLS, by handing each parsed request to the test.
 * The accept thread starts a worker for each connection; the worker completes any handshake, reads
 * the request head and queues an Exchange, and nextExchange hands these out in arrival order. The
 * test answers through the Exchange, with one Content-Length response or a chunked body, and each
 * answer ends the connection. One mutex guards the stop flag, the worker list, the queue and the
 * counters, and a pipe wakes the accept thread when the server is destroyed.
 */
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cctype>
#include <chrono>
#include <cstring>

namespace mqtest {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Bytes go to tolower as unsigned char, since a negative char would be outside its range.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Any other code still yields a valid status line, with the phrase "Status".
    default: return "Status";
  }
}

bool writeAll(int fd, SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                    : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      // Only a plain send interrupted by a signal is retried; any other failure, or an SSL_write
      // result of 0 or less, ends the write.
      if (!ssl && n < 0 && errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> TestHttpServer::Request::header(std::string_view name) const {
  // The first matching header wins; headerCount shows whether the name came more than once.
  for (const auto& [key, value] : headers)
    if (equalsIgnoringCase(key, name)) return value;
  return std::nullopt;
}

size_t TestHttpServer::Request::headerCount(std::string_view name) const {
  size_t count = 0;
  for (const auto& entry : headers)
    if (equalsIgnoringCase(entry.first, name)) ++count;
  return count;
}

// ---- Exchange ----

TestHttpServer::Exchange::Exchange(int fd, SSL* ssl, Request request)
    : fd_(fd), ssl_(ssl), request_(std::move(request)) {}

TestHttpServer::Exchange::~Exchange() { close(); }

bool TestHttpServer::Exchange::sendRaw(std::string_view bytes) {
  // The lock keeps a send from meeting a concurrent close; once closed, fd_ is -1 and every send
  // returns false.
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return false;
  return writeAll(fd_, ssl_, bytes);
}

bool TestHttpServer::Exchange::sendChunkedHead(int status, const Headers& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // Both headers are added after the caller's own, which are written as given.
  head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  return sendRaw(head);
}

bool TestHttpServer::Exchange::sendChunk(std::string_view data) {
  if (data.empty()) return true;  // an empty chunk would end the body
  char size[32];
  // The chunk size is in hex: 26 bytes of data are sent as "1a\r\n", then the data, then "\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string chunk = size;
  chunk.append(data);
  chunk += "\r\n";
  return sendRaw(chunk);
}

bool TestHttpServer::Exchange::endChunks() {
  // The zero-size chunk ends the body; the connection is closed whether or not it was sent.
  bool ok = sendRaw("0\r\n\r\n");
  close();
  return ok;
}

bool TestHttpServer::Exchange::respond(int status, std::string_view body, const Headers& headers) {
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const auto& [name, value] : headers) response += name + ": " + value + "\r\n";
  // For a 5-byte body this adds "Content-Length: 5"; Connection: close matches the close that
  // follows.
  response += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  response.append(body);
  bool ok = sendRaw(response);
  close();
  return ok;
}

void TestHttpServer::Exchange::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  // SSL_free comes without SSL_shutdown, so no close_notify is sent before the socket is shut
  // down.
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
}

bool TestHttpServer::Exchange::waitForClientClose(double timeoutSeconds) {
  int fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd = fd_;
  }
  // An exchange already closed here counts as closed by the client too.
  if (fd < 0) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char byte;
      ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      // End of stream or a socket error means the client has gone; EAGAIN only means nothing is
      // there yet.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
      if (n > 0) {  // bytes we do not read (e.g. a TLS alert): consume and go on
        char sink[512];
        // The raw socket is read even under TLS, so any record the client sends is dropped unread.
        ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (got == 0) return true;
      }
    }
  }
  return false;
}

// ---- server ----

TestHttpServer::TestHttpServer(std::shared_ptr<SSL_CTX> tls) : tls_(std::move(tls)) {
  // SSL_write reaches the socket through write(), which raises SIGPIPE when a
  // client has already gone (e.g. after refusing the certificate).
  ::signal(SIGPIPE, SIG_IGN);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listenFd_, 64);
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Without the pipe both descriptors stay -1, and the destructor skips the wake-up and the
  // closes.
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) wakePipe_[0] = wakePipe_[1] = -1;
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // One byte on the pipe makes the accept thread's poll return, and the loop ends.
  if (wakePipe_[1] >= 0) (void)!::write(wakePipe_[1], "x", 1);
  acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Exchanges the test never took are dropped here; an Exchange closes its connection when its
    // last owner releases it.
    ready_.clear();
  }
  ::close(listenFd_);
  if (wakePipe_[0] >= 0) ::close(wakePipe_[0]);
  if (wakePipe_[1] >= 0) ::close(wakePipe_[1]);
}

std::string TestHttpServer::url(const std::string& path, const std::string& host) const {
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

void TestHttpServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Any event on the wake pipe ends the loop, even with connections waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mutex_);
    // Checking stopping_ under the same lock as the push means no worker is added after the
    // destructor takes the list.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TestHttpServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_.get());
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ::close(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      ++failedHandshakes_;
      return;
    }
  }
  // Read the request head; a body is never expected.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // Data already decrypted inside OpenSSL does not show on the socket, so SSL_pending counts as
    // ready before poll is consulted.
    int ready = ssl && SSL_pending(ssl) > 0 ? 1 : ::poll(&p, 1, 200);
    {
      // The 200 ms poll bounds how long a silent client can keep this worker from seeing
      // stopping_.
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    if (ready <= 0) continue;
    ssize_t n = ssl ? SSL_read(ssl, buffer, sizeof buffer) : ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
    // A head past 1 MiB without a blank line is abandoned.
    if (head.size() > (1 << 20)) break;
  }
  size_t end = head.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (ssl) SSL_free(ssl);
    ::close(fd);
    return;
  }
  Request request;
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  size_t firstSpace = requestLine.find(' ');
  // For "GET /a HTTP/1.1" the method is "GET" and the target is "/a".
  size_t secondSpace = requestLine.find(' ', firstSpace + 1);
  request.method = requestLine.substr(0, firstSpace);
  request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  size_t position = lineEnd + 2;
  while (position < end) {
    size_t next = head.find("\r\n", position);
    std::string line = head.substr(position, next - position);
    position = next + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Spaces after the colon are dropped; names keep their case, and repeated names keep their
    // order.
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  // The Exchange takes over the socket and the TLS state; this worker thread ends here.
  auto exchange = std::make_shared<Exchange>(fd, ssl, std::move(request));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back(exchange);
  }
  cv_.notify_all();
}

std::shared_ptr<TestHttpServer::Exchange> TestHttpServer::nextExchange(double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Null when nothing arrives within the timeout.
  if (!cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [this] { return !ready_.empty(); }))
    return nullptr;
  auto exchange = ready_.front();
  ready_.pop_front();
  return exchange;
}

size_t TestHttpServer::failedHandshakes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failedHandshakes_;
}

size_t TestHttpServer::acceptedConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

}  // namespace mqtest
