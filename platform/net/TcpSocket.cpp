#include "platform/net/TcpSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>

namespace net {

namespace {

using foundation::Error;
using Strand = asio::strand<asio::io_context::executor_type>;

// The network threads of this layer: a small pool, each thread running an
// io_context of its own; a socket is bound to one of them for its life. A
// connection's work thus stays on one thread (handing each step of a TLS
// read between threads costs more than the decryption), while many
// connections spread over the pool. Each socket still serialises its work
// on a strand. Never destroyed: sockets may outlive static destruction at exit.
class IoService {
 public:
  static IoService& shared() {
    static IoService* service = new IoService;
    return *service;
  }
  // The context of the next socket, round robin.
  asio::io_context& context() { return *contexts_[next_.fetch_add(1) % contexts_.size()]; }

 private:
  IoService() {
    unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 2u);
    for (unsigned i = 0; i < threads; ++i) {
      auto io = std::make_unique<asio::io_context>(1);
      guards_.push_back(asio::make_work_guard(*io));
      std::thread([context = io.get(), i] {
        dispatch::nameCurrentThread("net.io." + std::to_string(i));
        // OpenSSL writes to the socket with write(), which raises SIGPIPE when
        // the peer has gone; here that must be an error of the write instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        context->run();
      }).detach();
      contexts_.push_back(std::move(io));
    }
  }
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::atomic<size_t> next_{0};
};

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The TLS client context: OpenSSL's default verify paths, peer verification
// and TLS 1.2 as the floor. Loading the trust store is costly, so the context
// is shared, and made again only when the trust locations named by the
// environment change.
std::shared_ptr<asio::ssl::context> clientContext() {
  static std::mutex mutex;
  static std::shared_ptr<asio::ssl::context> context;
  static std::string contextKey;
  std::string key = envOrEmpty("SSL_CERT_FILE") + "\n" + envOrEmpty("SSL_CERT_DIR");
  std::lock_guard<std::mutex> lock(mutex);
  if (!context || key != contextKey) {
    auto made = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    asio::error_code ignored;
    made->set_default_verify_paths(ignored);
    made->set_verify_mode(asio::ssl::verify_peer);
    made->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
    SSL_CTX_set_min_proto_version(made->native_handle(), TLS1_2_VERSION);
    context = std::move(made);
    contextKey = key;
  }
  return context;
}

int opensslProtocolVersion(const foundation::Value& setting) {
  if (!setting.isNumber()) return TLS1_2_VERSION;
  switch (setting.asInt()) {
    case kTcpSocketTls10: return TLS1_VERSION;
    case kTcpSocketTls11: return TLS1_1_VERSION;
    case kTcpSocketTls13: return TLS1_3_VERSION;
    default: return TLS1_2_VERSION;
  }
}

bool isIpLiteral(const std::string& host) {
  asio::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Reading ahead stops when this much waits to be handed out.
constexpr size_t kReadAheadLimit = 256 * 1024;
// The most one read hands out: two TLS records' worth. Moderate chunks are
// what JavaScript digests fastest as strings; smaller ones cost an event each.
constexpr size_t kMaxChunk = 32 * 1024;

// OpenSSL's buffer for bytes read from the socket and not yet decrypted.
constexpr size_t kTlsReadBuffer = 64 * 1024;

Error ownError(TcpSocketErrorCode code, std::string description) {
  return Error{kTcpSocketErrorDomain, code, std::move(description)};
}

// OpenSSL's reason text alone ("unsupported protocol"), without the library name.
std::string tlsReason(const asio::error_code& ec) {
  const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
  return reason ? reason : ec.message();
}

// The error of a failed OpenSSL call on a socket, in asio's terms: the
// queued OpenSSL error, an end of stream, or the socket's own error.
// `savedErrno` is errno right after the call.
asio::error_code sslFailure(int sslError, int savedErrno) {
  unsigned long queued = ERR_get_error();
  if (sslError == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
  if (queued != 0) {
    if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return asio::ssl::error::stream_truncated;
    return asio::error_code(static_cast<int>(queued), asio::error::get_ssl_category());
  }
  if (sslError == SSL_ERROR_SYSCALL && savedErrno != 0)
    return asio::error_code(savedErrno, asio::error::get_system_category());
  return asio::ssl::error::stream_truncated;
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

Error closedByPeer() { return ownError(kTcpSocketClosedError, "Socket closed by remote peer"); }

// Turns an asio error into a readable English error.
Error errorFrom(const asio::error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return closedByPeer();
  if (ec.category() == asio::error::get_netdb_category() || ec.category() == asio::error::get_addrinfo_category())
    return ownError(kTcpSocketHostNotFoundError, "Host not found");
  if (ec.category() == asio::error::get_ssl_category())
    return Error{"TLS", ec.value(), "TLS error: " + tlsReason(ec)};
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return Error{"POSIX", ec.value(), text};
}

}  // namespace

// The connection behind a TcpSocket. Handlers of pending operations hold it,
// so it outlives the TcpSocket while they run. Every field below the strand
// is touched only on the strand.
class TcpSocket::Connection : public std::enable_shared_from_this<TcpSocket::Connection> {
 public:
  Connection(std::weak_ptr<TcpSocketDelegate> delegate, dispatch::QueuePtr delegateQueue)
      : delegate_(std::move(delegate)),
        delegateQueue_(std::move(delegateQueue)),
        strand_(asio::make_strand(IoService::shared().context())),
        resolver_(strand_),
        socket_(strand_),
        connectTimer_(strand_),
        writeTimer_(strand_) {}

  void setOwner(std::weak_ptr<TcpSocket> owner) { owner_ = std::move(owner); }

  bool connect(const std::string& host, uint16_t port, double timeoutSeconds, Error* error) {
    if (host.empty()) {
      if (error) *error = ownError(kTcpSocketBadParamError, "Invalid host: the host name is empty");
      return false;
    }
    if (connectRequested_.exchange(true)) {
      if (error) *error = ownError(kTcpSocketBadConfigError, "Socket is already connected or connecting");
      return false;
    }
    onStrand([host, port, timeoutSeconds](Connection& c) { c.beginConnect(host, port, timeoutSeconds); });
    return true;
  }

  void startTls(const foundation::Object& settings) {
    if (tlsRequested_.exchange(true)) return;
    std::string peerName = settings[kTcpSocketTlsPeerName].asString();
    int minVersion = opensslProtocolVersion(settings[kTcpSocketTlsMinimumProtocolVersion]);
    onStrand([peerName, minVersion](Connection& c) {
      if (c.state_ == State::Closed) return;
      c.tlsPeerName_ = peerName;
      c.tlsMinVersion_ = minVersion;
      c.reads_.push_back({true, 0});
      c.writes_.push_back({true, {}, 0, 0});
      if (c.state_ == State::Connected) c.armTlsTimeout();
      c.pump();
    });
  }

  void read(long tag) {
    onStrand([tag](Connection& c) {
      if (c.state_ == State::Closed) return;
      c.reads_.push_back({false, tag});
      c.pump();
    });
  }

  void write(Bytes data, double timeoutSeconds, long tag) {
    if (data.empty()) return;
    onStrand([data = std::move(data), timeoutSeconds, tag](Connection& c) mutable {
      if (c.state_ == State::Closed) return;
      c.writes_.push_back({false, std::move(data), timeoutSeconds, tag});
      c.pump();
    });
  }

  void disconnect() {
    onStrand([](Connection& c) { c.close(std::nullopt); });
  }

  void setReadingPaused(bool paused) {
    onStrand([paused](Connection& c) {
      if (c.readPaused_ == paused) return;
      c.readPaused_ = paused;
      if (!paused && c.state_ == State::Connected) c.pump();
    });
  }

 private:
  enum class State { Idle, Connecting, Connected, Closed };
  struct ReadRequest {
    bool tls;
    long tag;
  };
  struct WriteRequest {
    bool tls;
    Bytes data;
    double timeoutSeconds;
    long tag;
  };

  template <typename Fn>
  void onStrand(Fn fn) {
    asio::post(strand_, [self = shared_from_this(), fn = std::move(fn)]() mutable { fn(*self); });
  }

  // Hands a callback to the delegate queue. It runs only while the delegate
  // lives; callbacks other than the disconnect one also need the owner.
  template <typename Fn>
  void report(Fn fn, bool needsOwner = true) {
    delegateQueue_->async([delegate = delegate_, owner = owner_, fn = std::move(fn), needsOwner]() {
      std::shared_ptr<TcpSocketDelegate> d = delegate.lock();
      if (!d) return;
      std::shared_ptr<TcpSocket> socket = owner.lock();
      if (!socket && needsOwner) return;
      fn(*d, socket);
    });
  }

  void beginConnect(const std::string& host, uint16_t port, double timeoutSeconds) {
    if (state_ != State::Idle) return;  // disconnected or released before the request ran
    state_ = State::Connecting;
    host_ = host;
    port_ = port;
    connectTimeoutSeconds_ = timeoutSeconds;
    auto self = shared_from_this();
    if (timeoutSeconds > 0) {
      connectTimer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(timeoutSeconds)));
      connectTimer_.async_wait([self](const asio::error_code& ec) {
        if (!ec && self->state_ == State::Connecting)
          self->close(ownError(kTcpSocketConnectTimeoutError, "Connection timed out"));
      });
    }
    asio::error_code ec;
    asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec) {
      std::vector<asio::ip::tcp::endpoint> endpoints{{address, port}};
      connectTo(endpoints);
      return;
    }
    resolver_.async_resolve(host, std::to_string(port),
                            [self](const asio::error_code& ec, asio::ip::tcp::resolver::results_type results) {
                              if (self->state_ != State::Connecting) return;
                              if (ec) return self->close(errorFrom(ec));
                              self->connectTo(results);
                            });
  }

  template <typename Endpoints>
  void connectTo(const Endpoints& endpoints) {
    asio::async_connect(socket_, endpoints,
                        [self = shared_from_this()](const asio::error_code& ec, const asio::ip::tcp::endpoint&) {
                          if (self->state_ != State::Connecting) return;
                          if (ec) return self->close(errorFrom(ec));
                          self->didConnect();
                        });
  }

  void didConnect() {
    connectTimer_.cancel();
    // Reads in clear take from the socket without blocking (see readClear).
    asio::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) return close(errorFrom(ec));
    state_ = State::Connected;
    if (std::any_of(reads_.begin(), reads_.end(), [](const ReadRequest& r) { return r.tls; })) armTlsTimeout();
    asio::error_code ignored;
    // Mail protocols are request and answer; small commands must not wait.
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    report([host = host_, port = port_](TcpSocketDelegate& d, const std::shared_ptr<TcpSocket>& s) {
      d.socketDidConnectToHost(s, host, port);
    });
    pump();
  }

  // Starts whatever the queues allow: the handshake once both queues have
  // reached the TLS request (or the request has come forward, see
  // bringTlsForward) and nothing is in flight; else serves the next read from
  // bytes already received, reads from the network when a read waits (or
  // ahead, see below), and sends the next write.
  void pump() {
    // Steps can complete at once (a TLS read or write that needs no wait)
    // and pump again; such a nested call becomes another round here.
    if (pumping_) {
      pumpAgain_ = true;
      return;
    }
    pumping_ = true;
    do {
      pumpAgain_ = false;
      pumpOnce();
    } while (pumpAgain_);
    pumping_ = false;
  }

  void pumpOnce() {
    if (state_ != State::Connected || handshaking_) return;
    bringTlsForward();
    bool readAtTls = !reads_.empty() && reads_.front().tls;
    bool writeAtTls = !writes_.empty() && writes_.front().tls;
    if (readAtTls && writeAtTls && !readInFlight_ && !writeInFlight_) return startHandshake();
    bool readWaits = !reads_.empty() && !readAtTls;
    if (readWaits && !received_.empty()) {
      deliverReceived();
      if (state_ != State::Connected) return;
      // In clear that chunk may be the answer a TLS request waits for behind
      // further reads.
      if (!ssl_ && bringTlsForward()) {
        pumpAgain_ = true;
        return;
      }
      readWaits = !reads_.empty() && !reads_.front().tls;
    }
    if (readError_ && received_.empty()) return close(std::move(readError_));
    // Once secured (and no further TLS request can come), the socket reads
    // ahead into a bounded buffer while the owner handles a chunk, so the
    // network is never idle between a chunk and the next read request. In
    // clear it never reads ahead: bytes read past a TLS request would be
    // taken as protected.
    bool readAhead = ssl_ && receivedBytes_ < kReadAheadLimit;
    if (!readInFlight_ && !readError_ && !readPaused_ && (readWaits || readAhead)) startRead();
    if (!writeInFlight_ && !writes_.empty() && !writeAtTls) startWrite();
  }

  // A TLS request waits behind the reads issued before it, so that the
  // peer's answer to the command announcing TLS is read in clear. When a
  // chunk has already been read since the writes before the request were
  // sent, that answer has come, and nothing more is due in clear: waiting
  // for the next chunk would wait for ever, since the peer now waits for
  // the handshake. Then the request goes ahead of those reads (none has
  // received anything) and the handshake starts; the reads are served over
  // TLS after it. A read waiting for the socket is withdrawn, having taken
  // no byte from it (see readClear), so whatever the peer sends from now on
  // reaches the TLS layer and none of it comes out as clear text.
  bool bringTlsForward() {
    if (!answeredSinceWrite_ || readPaused_ || readError_ || !received_.empty()) return false;
    if (writes_.empty() || !writes_.front().tls || writeInFlight_) return false;
    if (reads_.empty() || reads_.front().tls) return false;
    auto tls = std::find_if(reads_.begin(), reads_.end(), [](const ReadRequest& r) { return r.tls; });
    if (tls == reads_.end()) return false;
    ReadRequest request = *tls;
    reads_.erase(tls);
    reads_.push_front(request);
    // The wait's handler then runs at once, and the handshake follows it.
    if (readInFlight_) {
      asio::error_code ignored;
      socket_.cancel(ignored);
    }
    return true;
  }

  void startRead() {
    if (!ssl_) return readClear();
    readInFlight_ = true;
    readTls();
  }

  // Takes what the socket holds; when it holds nothing, waits until it does
  // and goes round the pump again. Bytes are thus taken from the socket only
  // for a read that is still wanted then.
  void readClear() {
    asio::error_code ec;
    size_t n = 0;
    do n = socket_.read_some(asio::buffer(readBuffer_), ec);
    while (ec == asio::error::interrupted);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      readInFlight_ = true;
      socket_.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
        self->readInFlight_ = false;
        if (self->state_ != State::Connected) return;
        if (ec && ec != asio::error::operation_aborted) self->readError_ = errorFrom(ec);
        self->pump();
      });
      return;
    }
    if (n > 0) {
      received_.emplace_back(readBuffer_.begin(), readBuffer_.begin() + static_cast<long>(n));
      receivedBytes_ += n;
      answeredSinceWrite_ = true;
    }
    // An error waits behind the bytes that came before it.
    if (ec) readError_ = errorFrom(ec);
    pump();
  }

  // Decrypts straight from the socket what has arrived, up to one chunk;
  // OpenSSL reads the socket itself, so no byte is copied between buffers on
  // the way. Then either goes on in a later turn of the strand (so requests
  // queued meanwhile are served in between), or waits for the socket when
  // OpenSSL needs it.
  void readTls() {
    SSL* ssl = ssl_.get();
    size_t filled = 0;
    int sslError = SSL_ERROR_NONE;
    int savedErrno = 0;
    while (filled < readBuffer_.size()) {
      ERR_clear_error();
      size_t n = 0;
      int result = SSL_read_ex(ssl, readBuffer_.data() + filled, readBuffer_.size() - filled, &n);
      if (result == 1) {
        filled += n;
        continue;
      }
      savedErrno = errno;
      sslError = SSL_get_error(ssl, result);
      break;
    }
    // Copied out of the buffer, still in cache, at its exact size.
    if (filled > 0) {
      received_.emplace_back(readBuffer_.begin(), readBuffer_.begin() + static_cast<long>(filled));
      receivedBytes_ += filled;
    }
    if (sslError == SSL_ERROR_NONE) {
      asio::post(strand_, [self = shared_from_this()] {
        self->readInFlight_ = false;
        if (self->state_ == State::Connected) self->pump();
      });
    } else if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
      auto wait = sslError == SSL_ERROR_WANT_READ ? asio::socket_base::wait_read : asio::socket_base::wait_write;
      socket_.async_wait(wait, [self = shared_from_this()](const asio::error_code& ec) {
        self->readInFlight_ = false;
        if (self->state_ != State::Connected) return;
        if (ec) self->readError_ = errorFrom(ec);
        self->pump();
      });
    } else {
      // The error waits behind the bytes that came before it.
      readError_ = errorFrom(sslFailure(sslError, savedErrno));
      readInFlight_ = false;
    }
    pump();
  }

  // Completes the first read with everything received so far, up to one
  // chunk's worth.
  void deliverReceived() {
    long tag = reads_.front().tag;
    reads_.pop_front();
    Bytes data;
    if (received_.front().size() >= kMaxChunk || received_.size() == 1) {
      data = std::move(received_.front());
      received_.pop_front();
    } else {
      data.reserve(std::min(receivedBytes_, kMaxChunk));
      while (!received_.empty() && data.size() + received_.front().size() <= kMaxChunk) {
        data.insert(data.end(), received_.front().begin(), received_.front().end());
        received_.pop_front();
      }
    }
    receivedBytes_ -= data.size();
    report([data = std::move(data), tag](TcpSocketDelegate& d, const std::shared_ptr<TcpSocket>& s) {
      d.socketDidReadData(s, data, tag);
    });
  }

  void startWrite() {
    writeInFlight_ = true;
    WriteRequest& request = writes_.front();
    auto self = shared_from_this();
    uint64_t generation = ++writeGeneration_;
    if (request.timeoutSeconds > 0) {
      writeTimer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(request.timeoutSeconds)));
      writeTimer_.async_wait([self, generation](const asio::error_code& ec) {
        if (!ec && self->state_ == State::Connected && self->writeInFlight_ &&
            self->writeGeneration_ == generation)
          self->close(ownError(kTcpSocketWriteTimeoutError, "Write operation timed out"));
      });
    }
    if (ssl_) {
      writeOffset_ = 0;
      return writeTls();
    }
    asio::async_write(socket_, asio::buffer(request.data),
                      [self](const asio::error_code& ec, size_t) { self->didWrite(ec); });
  }

  // Encrypts the first write straight onto the socket, waiting for the
  // socket whenever OpenSSL cannot go on.
  void writeTls() {
    SSL* ssl = ssl_.get();
    const Bytes& data = writes_.front().data;
    while (writeOffset_ < data.size()) {
      ERR_clear_error();
      size_t n = 0;
      int result = SSL_write_ex(ssl, data.data() + writeOffset_, data.size() - writeOffset_, &n);
      if (result == 1) {
        writeOffset_ += n;
        continue;
      }
      int savedErrno = errno;
      int sslError = SSL_get_error(ssl, result);
      if (sslError != SSL_ERROR_WANT_WRITE && sslError != SSL_ERROR_WANT_READ)
        return didWrite(sslFailure(sslError, savedErrno));
      auto wait = sslError == SSL_ERROR_WANT_WRITE ? asio::socket_base::wait_write : asio::socket_base::wait_read;
      socket_.async_wait(wait, [self = shared_from_this()](const asio::error_code& ec) {
        if (ec || self->state_ != State::Connected) return self->didWrite(ec ? ec : asio::error::operation_aborted);
        self->writeTls();
      });
      return;
    }
    didWrite({});
  }

  void didWrite(const asio::error_code& ec) {
    writeInFlight_ = false;
    writeTimer_.cancel();
    if (state_ != State::Connected) {
      writes_.clear();
      return;
    }
    if (ec) return close(errorFrom(ec));
    writes_.pop_front();
    // Whatever comes from now on may answer this write.
    if (!ssl_) answeredSinceWrite_ = false;
    pump();
  }

  void startHandshake() {
    handshaking_ = true;
    tlsContext_ = clientContext();
    ssl_.reset(SSL_new(tlsContext_->native_handle()));
    SSL* ssl = ssl_.get();
    asio::error_code ec;
    socket_.non_blocking(true, ec);
    if (!ssl || ec || SSL_set_fd(ssl, socket_.native_handle()) != 1) {
      if (!ec) ec = asio::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
      return asio::post(strand_, [self = shared_from_this(), ec] { self->didHandshake(ec); });
    }
    // The peer name is both the server name sent and the name the
    // certificate must carry; without one the connect host stands in.
    std::string peer = tlsPeerName_.empty() ? host_ : tlsPeerName_;
    if (isIpLiteral(peer)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), peer.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, peer.c_str());
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
      SSL_set1_host(ssl, peer.c_str());
    }
    SSL_set_min_proto_version(ssl, tlsMinVersion_);
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    // A write may go out in parts, each call continuing where the last ended.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Read as much as the socket holds per call instead of each record's
    // header and body apart: two system calls fewer per record.
    SSL_set_read_ahead(ssl, 1);
    SSL_set_default_read_buffer_len(ssl, kTlsReadBuffer);
    SSL_set_connect_state(ssl);
    armTlsTimeout();
    handshakeStep();
  }

  // A peer that accepts and never answers must not hold a TLS upgrade open
  // for ever, whether the handshake has begun or still waits behind the read
  // outstanding when it was asked for: from the request on a connected socket
  // (or from the connect) it gets the connect timeout, then fails as any TLS
  // failure does.
  void armTlsTimeout() {
    if (tlsTimeoutArmed_ || connectTimeoutSeconds_ <= 0) return;
    tlsTimeoutArmed_ = true;
    connectTimer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(connectTimeoutSeconds_)));
    connectTimer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (!ec && self->tlsTimeoutArmed_ && self->state_ == State::Connected)
        self->close(Error{"TLS", ETIMEDOUT, "TLS handshake failed: timed out"});
    });
  }

  void handshakeStep() {
    SSL* ssl = ssl_.get();
    ERR_clear_error();
    int result = SSL_do_handshake(ssl);
    if (result == 1) return didHandshake({});
    int savedErrno = errno;
    int sslError = SSL_get_error(ssl, result);
    if (sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE)
      return didHandshake(sslFailure(sslError, savedErrno));
    auto wait = sslError == SSL_ERROR_WANT_READ ? asio::socket_base::wait_read : asio::socket_base::wait_write;
    socket_.async_wait(wait, [self = shared_from_this()](const asio::error_code& ec) {
      if (ec || self->state_ != State::Connected) return self->didHandshake(ec ? ec : asio::error::operation_aborted);
      self->handshakeStep();
    });
  }

  void didHandshake(const asio::error_code& ec) {
    handshaking_ = false;
    tlsTimeoutArmed_ = false;
    connectTimer_.cancel();
    if (state_ != State::Connected) return;
    if (ec) return close(handshakeError(ec));
    reads_.pop_front();
    writes_.pop_front();
    report([](TcpSocketDelegate& d, const std::shared_ptr<TcpSocket>& s) { d.socketDidSecure(s); });
    pump();
  }

  Error handshakeError(const asio::error_code& ec) {
    long verify = ssl_ ? SSL_get_verify_result(ssl_.get()) : X509_V_OK;
    if (verify != X509_V_OK)
      return Error{"TLS", verify, std::string("Certificate verify failed: ") + X509_verify_cert_error_string(verify)};
    if (ec.category() == asio::error::get_ssl_category() && ec != asio::ssl::error::stream_truncated)
      return Error{"TLS", ec.value(), "TLS handshake failed: " + tlsReason(ec)};
    return errorFrom(ec);
  }

  // Ends the connection once; reports it unless it never started. A write in
  // flight keeps its bytes until its handler has run.
  void close(std::optional<Error> error) {
    State before = state_;
    if (before == State::Closed) return;
    state_ = State::Closed;
    asio::error_code ignored;
    connectTimer_.cancel();
    writeTimer_.cancel();
    resolver_.cancel();
    socket_.close(ignored);
    reads_.clear();
    received_.clear();
    receivedBytes_ = 0;
    if (writeInFlight_) writes_.erase(writes_.begin() + 1, writes_.end());
    else writes_.clear();
    if (before == State::Idle) return;
    report([error = std::move(error)](TcpSocketDelegate& d,
                                      const std::shared_ptr<TcpSocket>& s) { d.socketDidDisconnect(s, error); },
           /*needsOwner=*/false);
  }

  friend class TcpSocket;

  // Fixed at creation; any thread.
  const std::weak_ptr<TcpSocketDelegate> delegate_;
  const dispatch::QueuePtr delegateQueue_;
  std::weak_ptr<TcpSocket> owner_;  // set once by create(), before any request
  std::atomic<bool> connectRequested_{false};
  std::atomic<bool> tlsRequested_{false};

  Strand strand_;
  // Strand only.
  asio::ip::tcp::resolver resolver_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer connectTimer_;
  asio::steady_timer writeTimer_;
  std::shared_ptr<asio::ssl::context> tlsContext_;
  std::unique_ptr<SSL, SslFree> ssl_;  // made when the handshake starts; works on socket_'s descriptor
  State state_ = State::Idle;
  std::string host_;
  uint16_t port_ = 0;
  double connectTimeoutSeconds_ = 0;  // also bounds the TLS upgrade
  bool tlsTimeoutArmed_ = false;
  std::string tlsPeerName_;
  int tlsMinVersion_ = TLS1_2_VERSION;
  std::deque<ReadRequest> reads_;
  std::deque<WriteRequest> writes_;
  bool readInFlight_ = false;
  bool writeInFlight_ = false;
  bool handshaking_ = false;
  bool readPaused_ = false;  // the owner asked to stop polling for data
  // In clear: a chunk has been read since the last write was sent.
  bool answeredSinceWrite_ = false;
  bool pumping_ = false;
  bool pumpAgain_ = false;
  uint64_t writeGeneration_ = 0;
  size_t writeOffset_ = 0;  // of the first write, over TLS
  std::array<uint8_t, kMaxChunk> readBuffer_;  // what one read takes in, before it is copied out
  std::deque<Bytes> received_;  // read from the network, not yet handed out
  size_t receivedBytes_ = 0;
  std::optional<Error> readError_;  // ends the connection once received_ is handed out
};

std::shared_ptr<TcpSocket> TcpSocket::create(std::weak_ptr<TcpSocketDelegate> delegate,
                                             dispatch::QueuePtr delegateQueue) {
  auto connection = std::make_shared<Connection>(std::move(delegate), std::move(delegateQueue));
  std::shared_ptr<TcpSocket> socket(new TcpSocket(connection));
  connection->setOwner(socket);
  return socket;
}

TcpSocket::TcpSocket(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

TcpSocket::~TcpSocket() { connection_->disconnect(); }

void TcpSocket::setUserData(std::any data) {
  std::lock_guard<std::mutex> lock(userDataMutex_);
  userData_ = std::move(data);
}

std::any TcpSocket::userData() const {
  std::lock_guard<std::mutex> lock(userDataMutex_);
  return userData_;
}

bool TcpSocket::connectToHost(const std::string& host, uint16_t port, double timeoutSeconds,
                              foundation::Error* error) {
  return connection_->connect(host, port, timeoutSeconds, error);
}

void TcpSocket::startTls(const foundation::Object& settings) { connection_->startTls(settings); }

void TcpSocket::readData(long tag) { connection_->read(tag); }

void TcpSocket::writeData(Bytes data, double timeoutSeconds, long tag) {
  connection_->write(std::move(data), timeoutSeconds, tag);
}

void TcpSocket::disconnect() { connection_->disconnect(); }

void TcpSocket::setReadingPaused(bool paused) { connection_->setReadingPaused(paused); }

}  // namespace net
