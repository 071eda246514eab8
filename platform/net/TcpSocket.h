#pragma once
// An asynchronous TCP client socket with TLS, on dispatch queues.
//
// The socket does its I/O on the network threads of this layer (asio over
// OpenSSL 3) and reports to a delegate, held weakly, on a serial queue the
// caller gives; every callback of a socket runs there, in the order the
// events happened.
//
// Requests are served in order. Reads and writes each form a queue; a TLS
// request enters both, so the handshake starts once the read outstanding at
// that moment has completed and the writes issued before it have been sent,
// and the reads and writes issued after it run over TLS. Requests made while
// the connection is being set up are held until it is up.
//
// One exception keeps an upgrade from waiting for ever: when the writes
// before a TLS request have been sent and the peer has already sent data
// since the last of them (its answer to the command announcing TLS has been
// read), the reads ahead of the request have nothing coming in clear; the
// handshake then starts without waiting for them, and they are served over
// TLS after it. Bytes are taken from the descriptor only for a read that is
// served, so none read past that point is handed out as clear text.
//
// Ownership: the caller owns the socket through a shared_ptr. Releasing the
// last reference closes an open connection; the disconnected callback that
// follows carries no socket.
#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace net {

using Bytes = std::vector<uint8_t>;

class TcpSocket;

// All callbacks run on the socket's delegate queue.
class TcpSocketDelegate {
 public:
  virtual ~TcpSocketDelegate() = default;
  virtual void socketDidConnectToHost(const std::shared_ptr<TcpSocket>& socket, const std::string& host,
                                      uint16_t port) {}
  // The TLS handshake has completed and the peer was verified.
  virtual void socketDidSecure(const std::shared_ptr<TcpSocket>& socket) {}
  virtual void socketDidReadData(const std::shared_ptr<TcpSocket>& socket, const Bytes& data, long tag) {}
  // The last callback of a connection. `socket` is null when the socket was
  // released. `error` is absent only for a close asked for by disconnect()
  // or by releasing the socket.
  virtual void socketDidDisconnect(const std::shared_ptr<TcpSocket>& socket,
                                   const std::optional<foundation::Error>& error) {}
};

// Error domain and codes of this layer's own errors. System errors carry the
// domain "POSIX" and errno; TLS errors the domain "TLS".
inline constexpr const char* kTcpSocketErrorDomain = "TcpSocket";
enum TcpSocketErrorCode : long {
  kTcpSocketBadParamError = 1,
  kTcpSocketBadConfigError = 2,
  kTcpSocketConnectTimeoutError = 3,
  kTcpSocketWriteTimeoutError = 4,
  kTcpSocketClosedError = 5,
  kTcpSocketHostNotFoundError = 6,
};

// Keys of the TLS settings given to startTls.
inline constexpr const char* kTcpSocketTlsPeerName = "peerName";  // string: SNI and the name checked
inline constexpr const char* kTcpSocketTlsManualTrustEvaluation = "manualTrustEvaluation";  // bool
inline constexpr const char* kTcpSocketTlsMinimumProtocolVersion = "minimumProtocolVersion";  // number
// Values of the protocol-version setting.
enum TcpSocketTlsProtocol : int {
  kTcpSocketTls10 = 4,
  kTcpSocketTls11 = 7,
  kTcpSocketTls12 = 8,
  kTcpSocketTls13 = 10,
};

class TcpSocket {
 public:
  // A socket that is not connected yet. `delegateQueue` must be serial.
  static std::shared_ptr<TcpSocket> create(std::weak_ptr<TcpSocketDelegate> delegate,
                                           dispatch::QueuePtr delegateQueue);
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // A slot the owner keeps anything in; any thread.
  void setUserData(std::any data);
  std::any userData() const;

  // Starts resolving `host` (a name or an address) and connecting; answers
  // at once. False with `error` set only when the request is refused outright
  // (an empty host, a socket already used); otherwise the outcome arrives as
  // the connected or the disconnected callback. `timeoutSeconds` (> 0) bounds
  // resolution and connect together.
  bool connectToHost(const std::string& host, uint16_t port, double timeoutSeconds,
                     foundation::Error* error = nullptr);

  // Queues a client handshake with `settings` (the kTcpSocketTls* keys); it
  // starts as described at the top of this file. The peer is always verified
  // against OpenSSL's default verify paths and the peer name; manual trust
  // evaluation is not offered. A second request on a socket whose TLS was
  // requested already is ignored.
  void startTls(const foundation::Object& settings);

  // Queues a read that completes with whatever bytes have arrived (at least
  // one). Reads never time out.
  void readData(long tag);

  // Queues a write; an empty one is ignored. A write not sent within
  // `timeoutSeconds` (> 0; from when it starts) ends the connection with the
  // write time-out error.
  void writeData(Bytes data, double timeoutSeconds, long tag);

  // Closes at once, dropping queued requests; the disconnected callback
  // follows with no error.
  void disconnect();

  // Flow control for an owner whose consumer falls behind. While paused the
  // socket stops polling its descriptor: queued reads are served only from
  // bytes already received, and they and any TLS request behind them stay
  // queued, so the kernel's window slows the peer. Any thread; the requests
  // take effect in the order they are made.
  void setReadingPaused(bool paused);

 private:
  class Connection;
  explicit TcpSocket(std::shared_ptr<Connection> connection);

  std::shared_ptr<Connection> connection_;
  mutable std::mutex userDataMutex_;
  std::any userData_;
};

}  // namespace net
